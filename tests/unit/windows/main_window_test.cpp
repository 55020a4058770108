#include "windows/main_window.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "logging/logging.h"
#include "shell/window.h"
#include "app/signal_handle.h"
#include "shell/plugins/deep_link.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "transcription_coordinator/transcription_coordinator.h"

#include "common/redact.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {
using common::log::Level;
using platform::ConsentRoot;
using platform::PermissionAccess;

shell::WindowConfig window(std::string label, bool visible) {
    shell::WindowConfig c;
    c.label = std::move(label);
    c.visible = visible;
    return c;
}

// ---- visibility at start -----------------------------------------------------------------------

TEST(MainWindowAtStart, VisibilityDecision) {
    struct Case {
        const char* name;
        bool hidden_option, hidden_setting, tray_icon, no_tray, downloaded;
        PermissionAccess desktop_apps_consent;
        bool visible;
        int consent_reads;
        bool icon_seen = true; // the desktop shows the tray icon
    };
    const auto U = PermissionAccess::Unknown, D = PermissionAccess::Denied, A = PermissionAccess::Allowed;
    const Case cases[] = {
        {"defaults", false, false, true, false, false, U, true, 0},
        {"hidden setting with tray", false, true, true, false, false, U, false, 0},
        {"hidden option with tray", true, false, true, false, false, U, false, 0},
        {"hidden, no tray icon setting", false, true, false, false, false, U, true, 0},
        {"hidden, no-tray option", true, true, true, true, false, U, true, 0},
        {"denied consent, model downloaded", true, true, true, false, true, D, true, 3},
        {"denied consent, no model", true, true, true, false, false, D, false, 0},
        {"allowed consent, model downloaded", true, false, true, false, true, A, false, 3},
        {"unknown consent, model downloaded", false, false, true, false, true, U, true, 3},
        {"hidden setting, nobody shows the icon", false, true, true, false, false, U, true, 0, false},
        {"hidden option, nobody shows the icon", true, false, true, false, false, U, true, 0, false},
        {"not hidden, nobody shows the icon", false, false, true, false, false, U, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture logs;
        CliArgs args;
        args.start_hidden = c.hidden_option;
        args.no_tray = c.no_tray;
        AppSettings settings;
        settings.start_hidden = c.hidden_setting;
        settings.show_tray_icon = c.tray_icon;
        std::vector<std::string> reads;
        auto consent = [&](ConsentRoot root, std::string_view key) {
            reads.push_back(std::string(root == ConsentRoot::LocalMachine ? "machine:" : "user:") + std::string(key));
            return key.ends_with("NonPackaged") ? c.desktop_apps_consent : PermissionAccess::Unknown;
        };
        EXPECT_EQ(main_window_visible_at_start(args, settings, [&] { return c.downloaded; }, consent,
                                               [&] { return c.icon_seen; }),
                  c.visible);
        EXPECT_EQ(int(reads.size()), c.consent_reads);
        if (c.consent_reads == 3) {
            EXPECT_TRUE(reads[0].starts_with("machine:"));
            EXPECT_TRUE(reads[1].starts_with("user:") && !reads[1].ends_with("NonPackaged"));
            EXPECT_TRUE(reads[2].ends_with("NonPackaged"));
        }
        const auto forced = logs.messages(Level::Info, "corvane");
        const bool recorded = std::count(forced.begin(), forced.end(),
                                         "Windows microphone permissions are denied; forcing main window visible for "
                                         "onboarding") == 1;
        EXPECT_EQ(recorded, c.desktop_apps_consent == D && c.downloaded);
    }
}

TEST(MainWindowAtStart, TheSystemConsentReaderKnowsNothing) {
    for (const auto& l : platform::kMicrophoneConsentLocations)
        EXPECT_EQ(platform::read_consent_store_value(l.root, l.sub_key), PermissionAccess::Unknown);
}

TEST(LoggingSwitches, SettingsOrTheDebugOption) {
    struct Case {
        LogLevel level;
        bool debug_setting, content, debug_option;
        std::uint8_t file_level;
        bool debug_mode;
    };
    const Case cases[] = {
        {LogLevel::Trace, false, false, false, 5, false}, {LogLevel::Debug, true, true, false, 4, true},
        {LogLevel::Info, false, false, false, 3, false},  {LogLevel::Warn, false, true, false, 2, false},
        {LogLevel::Error, false, false, false, 1, false}, {LogLevel::Error, false, true, true, 5, true},
    };
    for (const auto& c : cases) {
        AppSettings s;
        s.log_level = c.level;
        s.debug_mode = c.debug_setting;
        s.log_content = c.content;
        apply_logging_switches(s, c.debug_option);
        EXPECT_EQ(logging::FILE_LOG_LEVEL.load(), c.file_level);
        EXPECT_EQ(logging::DEBUG_MODE.load(), c.debug_mode);
        EXPECT_EQ(common::log_content(), c.content);
    }
    apply_logging_switches(AppSettings{}, false);
}

// ---- the main window on the headless back end --------------------------------------------------

class MainWindow : public ::testing::Test {
protected:
    test_support::HeadlessApp shell{[](shell::AppBuilder& b) {
        b.on_window_event([](shell::Window& w, shell::WindowEvent& e) { on_window_event(w, e, {}); });
        b.setup([](shell::App& app) -> common::Status {
            auto w = app.create_window(main_window_config());
            if (!w) return common::err(w.error());
            return {};
        });
    }};
    std::size_t opened_events() { return shell.driver().events("main").size(); }
    void show() {
        shell.on_main([&] { show_main_window(shell.app()); });
    }
};

TEST_F(MainWindow, IsCreatedHiddenWithItsAttributes) {
    auto w = shell.driver().window("main");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->visible);
    EXPECT_EQ(w->url, "app://localhost/");
    EXPECT_EQ(w->config.title, "Vemtra");
    EXPECT_EQ(w->config.inner_size, (shell::LogicalSize{680, 570}));
    EXPECT_EQ(w->config.min_inner_size, (shell::LogicalSize{380, 64}));
    EXPECT_FALSE(w->config.decorations);
    EXPECT_TRUE(w->config.resizable);
}

TEST_F(MainWindow, ShowingAHiddenWindowAnnouncesItOnce) {
    show();
    auto w = shell.driver().window("main");
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    ASSERT_EQ(w->events.size(), 1u);
    EXPECT_EQ(w->events[0].event, "main-window-opened");
    EXPECT_TRUE(w->events[0].payload.is_null());
    show(); // already visible: focused again, no event
    EXPECT_EQ(opened_events(), 1u);
}

TEST_F(MainWindow, AMinimisedWindowIsRestoredWithoutAnnouncement) {
    show();
    shell.driver().minimize("main");
    shell.settle();
    show();
    auto w = shell.driver().window("main");
    EXPECT_FALSE(w->minimized);
    EXPECT_TRUE(w->focused);
    EXPECT_EQ(opened_events(), 1u);
}

TEST_F(MainWindow, ClosingHidesItAndShowingBringsTheSameWindowBack) {
    show();
    shell.driver().request_close("main");
    shell.settle();
    auto w = shell.driver().window("main");
    ASSERT_TRUE(w) << "the window keeps existing";
    EXPECT_FALSE(w->visible);
    show();
    EXPECT_TRUE(shell.driver().window("main")->visible);
    EXPECT_EQ(opened_events(), 2u);
}

TEST_F(MainWindow, MissingWindowIsReportedWithTheOtherLabels) {
    shell.on_main([&] {
        (void)shell.app().create_window(window("recording_overlay", false));
        (void)shell.app().get_window("main")->destroy();
    });
    test_support::LogCapture logs;
    show();
    EXPECT_EQ(logs.messages(Level::Error, "corvane"),
              std::vector<std::string>{"Main window not found. Webview labels: [\"recording_overlay\"]"});
}

// ---- window events -----------------------------------------------------------------------------

TEST(WindowEvents, CloseHidesEveryWindowAndThemeChangesResetTheTrayPerWindow) {
    int tray_resets = 0;
    test_support::HeadlessApp shell{[&](shell::AppBuilder& b) {
        b.on_window_event([&](shell::Window& w, shell::WindowEvent& e) { on_window_event(w, e, [&] { ++tray_resets; }); });
    }};
    for (const char* label : {"main", "recording_overlay", "review_overlay"})
        ASSERT_TRUE(shell.app().create_window(window(label, true)));
    test_support::LogCapture logs;
    shell.driver().request_close("review_overlay");
    shell.driver().change_theme(shell::Theme::Dark);
    shell.settle();
    EXPECT_EQ(shell.driver().labels().size(), 3u);
    EXPECT_FALSE(shell.driver().window("review_overlay")->visible);
    EXPECT_TRUE(shell.driver().window("main")->visible);
    EXPECT_EQ(tray_resets, 3);
    EXPECT_EQ(logs.messages(Level::Info, "corvane"), std::vector<std::string>(3, "Theme changed to: Dark"));
}

// ---- second launch -----------------------------------------------------------------------------

TEST(SecondLaunch, TheFirstMatchingCommandActs) {
    struct Case {
        std::vector<std::string> args;
        SecondLaunchCommand command;
    };
    using C = SecondLaunchCommand;
    const Case cases[] = {
        {{"vemtra"}, C::ShowMainWindow},
        {{"vemtra", "vemtra://import?x"}, C::ShowMainWindow},
        {{"vemtra", "vemtra://import?x", "--toggle-transcription"}, C::ToggleTranscription},
        {{"vemtra", "--toggle-transcription", "--cancel"}, C::ToggleTranscription},
        {{"vemtra", "--toggle-post-process", "--toggle-transcription"}, C::ToggleTranscription},
        {{"vemtra", "--toggle-post-process"}, C::TogglePostProcess},
        {{"vemtra", "--cancel", "--toggle-post-process"}, C::TogglePostProcess},
        {{"vemtra", "--cancel"}, C::Cancel},
        {{"--cancel"}, C::Cancel},
        {{"vemtra", "--Toggle-Transcription"}, C::ShowMainWindow},
        {{"vemtra", "-toggle-transcription"}, C::ShowMainWindow},
        {{"vemtra", "--toggle-transcription=1"}, C::ShowMainWindow},
    };
    for (const auto& c : cases) EXPECT_EQ(second_launch_command(c.args), c.command) << c.args.back();
}

// An action of the coordinator's table that records the presses it is given (it records nothing,
// so the coordinator stays idle and takes every press as a start).
class RecordedStarts : public actions::ShortcutAction {
public:
    void start(std::string_view binding_id, std::string_view) override {
        std::lock_guard lock(mu_);
        starts_.push_back("input:" + std::string(binding_id));
    }
    void stop(std::string_view, std::string_view) override {}
    std::vector<std::string> now() {
        std::lock_guard lock(mu_);
        return starts_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> starts_; // guarded by mu_
};

TEST(SecondLaunch, EachCommandReachesItsTarget) {
    auto action = std::make_shared<RecordedStarts>();
    auto clock = std::make_shared<common::FakeClock>();
    std::vector<common::ojson> links;
    test_support::HeadlessApp shell{[&](shell::AppBuilder& b) {
        b.plugin(shell::deep_link_plugin({}));
        b.setup([](shell::App& app) -> common::Status {
            (void)app.create_window(main_window_config());
            return {};
        });
    }};
    shell.app().listen(std::string(shell::kNewUrlEvent), [&](const common::ojson& p) { links.push_back(p); });
    auto launch = [&](std::vector<std::string> args) {
        // Presses closer together than the coordinator's debounce would count as one.
        clock->advance(std::chrono::seconds(1));
        shell.on_main([&] { on_second_instance(shell.app(), args, "/somewhere"); });
    };
    const auto cancel_records = [](const test_support::LogCapture& logs) {
        return logs.messages(Level::Info, "corvane::actions::operation_cancel");
    };

    test_support::LogCapture logs;
    launch({"vemtra", "--toggle-transcription"});
    EXPECT_EQ(logs.messages(Level::Warn, "corvane::app::signal_handle"),
              std::vector<std::string>{"TranscriptionCoordinator not initialized"});
    EXPECT_FALSE(shell.driver().window("main")->visible) << "the main window is not shown";

    CoordinatorEnv env;
    env.action_for = [action](std::string_view) { return action; };
    env.clock = clock;
    auto coordinator = TranscriptionCoordinator::create(std::move(env));
    ASSERT_TRUE(coordinator) << coordinator.error();
    shell.app().manage<TranscriptionCoordinator>(*coordinator);
    // The coordinator reads its clock as it takes a press: each press is taken before the next.
    launch({"vemtra", "--toggle-transcription"});
    EXPECT_TRUE(test_support::wait_until([&] { return action->now().size() >= 1; }));
    launch({"vemtra", "--toggle-post-process"});
    EXPECT_TRUE(test_support::wait_until([&] { return action->now().size() >= 2; }));
    EXPECT_EQ(cancel_records(logs), std::vector<std::string>{});
    launch({"vemtra", "--cancel"});
    EXPECT_EQ(action->now(), (std::vector<std::string>{"input:transcribe", "input:transcribe_with_post_process"}));
    EXPECT_EQ(cancel_records(logs), (std::vector<std::string>{"Initiating operation cancellation...",
                                                              "Operation cancellation completed - returned to idle state"}));
    EXPECT_TRUE(links.empty());

    launch({"vemtra", "vemtra://import?pack=1"});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], common::ojson::array({"vemtra://import?pack=1"}));
    EXPECT_TRUE(shell.driver().window("main")->visible) << "a lone link also brings the window to the front";
    EXPECT_EQ(*shell.app().state<shell::DeepLink>()->get_current(), std::vector<std::string>{"vemtra://import?pack=1"});

    // A link comes with another argument: it is taken all the same, and the command acts.
    launch({"vemtra", "vemtra://import?pack=2", "--toggle-transcription"});
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1], common::ojson::array({"vemtra://import?pack=2"}));
    EXPECT_TRUE(test_support::wait_until([&] { return action->now().size() >= 3; }));
    EXPECT_EQ(action->now().back(), "input:transcribe");
    launch({"vemtra", "https://example.com/"});
    EXPECT_EQ(links.size(), 2u) << "only links of our scheme are taken";
}

} // namespace
} // namespace corvane
