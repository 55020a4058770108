#include "startup/deep_link.h"
#include "app/default_hooks.h"
#include "app/run.h"
#include "app/setup.h"
#include "logging/logging.h"
#include "windows/overlay.h"
#include "ipc/typed_events.h"
#include "app/core_init.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "settings/settings.h"
#include "shell/plugins/deep_link.h"
#include "shell/window.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace corvane {
namespace {
namespace fs = std::filesystem;
using common::log::Level;

// What other threads hand over, in its order: the links given to the import (from the task pool),
// the set-up's calls (some from the blocking pool).
struct Records {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> got;
    void add(const std::string& item) {
        std::lock_guard lock(mu);
        got.push_back(item);
        cv.notify_all();
    }
    std::vector<std::string> now() {
        std::lock_guard lock(mu);
        return got;
    }
    // Waits (at most 10 s) until there are n, and answers them.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
        return got;
    }
    // Waits (at most 10 s) until `item` is among them.
    bool wait_for(const std::string& item) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10),
                           [&] { return std::find(got.begin(), got.end(), item) != got.end(); });
    }
};

// Holds the calls that wait on it until it is opened (or 10 s have passed).
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // True when opened in time.
    bool pass() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    }
    void let_through() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

class SetupStep : public ::testing::Test {
protected:
    void TearDown() override { close_settings_store(); }
    void store_settings(const std::function<void(AppSettings&)>& change) {
        open_settings_store(dir_ / "data" / "com.vemtra.app");
        update_settings(change);
        close_settings_store();
    }

    // Runs the normal set-up with hooks that record their calls.
    std::unique_ptr<test_support::HeadlessApp> start(CliArgs args, std::vector<std::string> argv = {"vemtra"}) {
        // What the blocking pool runs holds its own share of the records: it may outlive the test.
        auto calls = calls_;
        auto slow = slow_;
        hooks_.init_headless = [](shell::App&) -> common::Status { return {}; };
        hooks_.run_cli_job = [](shell::App&, const CliArgs&) { return 0; };
        // The steps before the managers have registered what they make.
        hooks_.initialize_app_core = [calls](shell::App& app) -> common::Status {
            if (app.try_state<ipc::TypedEventRegistry>()) calls->add("typed events");
            if (app.try_state<TranscriptionCoordinator>()) calls->add("coordinator");
            calls->add("core");
            return {};
        };
        hooks_.initialize_shortcuts = [calls](shell::App&) { calls->add("shortcuts"); };
        hooks_.grammar_prewarm = [] {};
        hooks_.accelerator_warmup = [] {};
        hooks_.create_tray_icon = [trays = trays_](shell::App& app) {
            const auto main = app.get_window("main");
            const auto visible = main ? main->is_visible() : common::Result<bool>(false);
            trays->add(visible && *visible ? "main window shown" : "main window hidden");
            // The program's icon, from the source tree's resources: whether the desktop shows it is
            // the headless desktop's answer.
            AppDirs dirs;
            dirs.resource_dir = test_support::source_dir();
            app.manage<AppDirs>(std::make_shared<AppDirs>(dirs));
            create_program_tray_icon(app);
        };
        hooks_.import_link = [this](shell::App&, const std::string& link) { links_.add(link); };
        hooks_.rebuild_dictionaries = [calls, slow](const fs::path& dir, const std::vector<std::string>& packs) {
            if (!slow || slow->pass())
                calls->add("dictionaries " + std::to_string(fs::is_directory(dir)) + " " +
                           (packs.empty() ? "" : packs.front()));
        };
        return std::make_unique<test_support::HeadlessApp>(
            [this, args, calls, slow](shell::AppBuilder& b) {
                b.plugin(shell::deep_link_plugin([calls, slow](const std::string& scheme) -> common::Status {
                    if (!slow || slow->pass()) calls->add("register " + scheme);
                    return {};
                }));
                b.setup([this, args](shell::App& app) { return setup_app(app, args, false, hooks_); });
            },
            std::move(argv));
    }

    test_support::PrivateDesktopHome dir_;
    StartupHooks hooks_;
    std::shared_ptr<Records> calls_ = std::make_shared<Records>();
    Records links_;
    // One entry per tray icon built: whether the main window was on screen then.
    std::shared_ptr<Records> trays_ = std::make_shared<Records>();
    // When set, registering the link scheme and building the dictionary wait for it.
    std::shared_ptr<Gate> slow_;
};

TEST_F(SetupStep, NormalRunInOrder) {
    store_settings([](AppSettings& s) {
        s.enabled_dictionary_packs = {"medical"};
        s.log_level = LogLevel::Warn;
        s.overlay_style = OverlayStyle::None;
    });
    OVERLAY_ENABLED = true;
    test_support::LogCapture logs;
    auto shell = start(CliArgs{}, {"vemtra", "vemtra://import?pack=launch"});
    // Registering the link scheme and building the dictionary follow on the blocking pool.
    ASSERT_TRUE(calls_->wait_for("register vemtra"));
    ASSERT_TRUE(calls_->wait_for("dictionaries 1 medical"));
    auto calls = calls_->now();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"typed events", "coordinator", "core", "shortcuts"}));
    EXPECT_EQ(calls.size(), 6u);
    EXPECT_EQ(logging::FILE_LOG_LEVEL.load(), 2);
    EXPECT_FALSE(OVERLAY_ENABLED.load());
    auto main = shell->driver().window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible) << "not asked to start hidden";
    EXPECT_EQ(links_.wait_for(1), std::vector<std::string>{"vemtra://import?pack=launch"});
    const auto registered = [&] { return !logs.messages(Level::Info, "corvane::startup::deep_link").empty(); };
    EXPECT_TRUE(test_support::wait_until(registered));
    EXPECT_EQ(logs.messages(Level::Info, "corvane::startup::deep_link"),
              std::vector<std::string>{"deep link: registered vemtra:// for this copy of Vemtra"});

    // A link that arrives later goes the same way.
    shell->app().emit("deep-link://new-url", common::ojson::array({"vemtra://a", "vemtra://b"}));
    shell->app().emit("deep-link://new-url", common::ojson("not a list"));
    EXPECT_EQ(links_.wait_for(3).size(), 3u);
    logging::FILE_LOG_LEVEL = 3;
}

// Both run the desktop's tools or read files for a while: the window is shown without them.
TEST_F(SetupStep, TheMainWindowDoesNotWaitForTheLinkSchemeOrTheDictionary) {
    slow_ = std::make_shared<Gate>();
    auto shell = start(CliArgs{});
    const bool shown_meanwhile = shell->driver().window("main")->visible;
    const auto calls_meanwhile = calls_->now();
    slow_->let_through();
    EXPECT_TRUE(shown_meanwhile);
    EXPECT_EQ(calls_meanwhile, (std::vector<std::string>{"typed events", "coordinator", "core", "shortcuts"}))
        << "the set-up waited for the registration or the dictionary";
    EXPECT_TRUE(calls_->wait_for("register vemtra"));
    EXPECT_TRUE(calls_->wait_for("dictionaries 1 "));
}

TEST_F(SetupStep, StartsInTheTrayWhenAskedAndTheTrayIconIsOn) {
    CliArgs args;
    args.start_hidden = true;
    auto shell = start(args);
    EXPECT_FALSE(shell->driver().window("main")->visible);
    EXPECT_TRUE(links_.now().empty());
}

TEST_F(SetupStep, NoTrayHidesTheTrayAndShowsTheWindow) {
    CliArgs args;
    args.start_hidden = true;
    args.no_tray = true;
    test_support::LogCapture logs;
    auto shell = start(args);
    EXPECT_TRUE(shell->driver().window("main")->visible);
    shell->settle();
    const auto tray = shell->driver().tray();
    ASSERT_TRUE(tray) << "the icon is built all the same";
    EXPECT_FALSE(tray->visible);
    EXPECT_EQ(logs.messages(Level::Error, "corvane::windows::tray"), std::vector<std::string>{});
}

// Building the tray icon holds the main thread up while the window's page needs it: a window that
// is shown at start is shown first, and the icon is built once, right after. A hidden start needs
// the icon to know whether the desktop shows it, so it is built before that decision.
TEST_F(SetupStep, TheTrayIconIsBuiltOnceAfterTheMainWindowShows) {
    const struct {
        const char* name;
        bool start_hidden, no_tray;
        bool window_shown;
        const char* tray_built_with;
    } cases[] = {
        {"normal start", false, false, true, "main window shown"},
        {"hidden start", true, false, false, "main window hidden"},
        {"hidden start without a tray", true, true, true, "main window shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trays_ = std::make_shared<Records>();
        CliArgs args;
        args.start_hidden = c.start_hidden;
        args.no_tray = c.no_tray;
        auto shell = start(args);
        EXPECT_EQ(shell->driver().window("main")->visible, c.window_shown);
        EXPECT_EQ(trays_->wait_for(1), std::vector<std::string>{c.tray_built_with});
        shell->settle();
        EXPECT_EQ(trays_->now().size(), 1u) << "the tray icon was built more than once";
    }
}

TEST_F(SetupStep, DebugOptionOverridesTheStoredLogLevel) {
    store_settings([](AppSettings& s) { s.log_level = LogLevel::Error; });
    CliArgs args;
    args.debug = true;
    auto shell = start(args);
    EXPECT_EQ(logging::FILE_LOG_LEVEL.load(), 5);
    EXPECT_TRUE(logging::DEBUG_MODE.load());
    EXPECT_EQ(get_settings().log_level, LogLevel::Error) << "the stored setting stays";
    EXPECT_FALSE(get_settings().debug_mode);
    apply_logging_switches(AppSettings{}, false);
}

TEST(HeadlessSetup, TheJobEndsTheProcessWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test_support::TempDir dir;
            test_support::ScopedEnv env;
            env.set("XDG_DATA_HOME", dir.path().string());
            StartupHooks hooks;
            hooks.init_headless = [](shell::App&) -> common::Status { return {}; };
            hooks.run_cli_job = [](shell::App&, const CliArgs& a) { return a.list_models ? 7 : 0; };
            CliArgs args;
            args.list_models = true;
            test_support::HeadlessApp shell{[&](shell::AppBuilder& b) {
                b.setup([&](shell::App& app) { return setup_app(app, args, true, hooks); });
            }};
            shell.wait_for_exit();
        },
        ::testing::ExitedWithCode(7), "");
}

// The program's own hooks are all set; one that is not stops the start and is named, instead of
// its step being skipped without a word.
TEST(StartupHooksSet, AnUnsetHookStopsTheStartAndIsNamed) {
    EXPECT_EQ(unset_startup_hooks(default_startup_hooks()), std::vector<std::string_view>{});
    EXPECT_EQ(unset_startup_hooks(StartupHooks{}),
              (std::vector<std::string_view>{"init_headless", "run_cli_job", "initialize_app_core", "initialize_shortcuts",
                                             "import_link", "rebuild_dictionaries", "grammar_prewarm",
                                             "accelerator_warmup", "create_tray_icon"}));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto hooks = default_startup_hooks();
            hooks.initialize_shortcuts = nullptr;
            hooks.grammar_prewarm = nullptr;
            CliArgs args;
            args.list_models = true; // a headless run: no dialog
            run(args, {"vemtra", "--list-models"}, std::move(hooks));
        },
        ::testing::ExitedWithCode(101), "start-up hooks not set: initialize_shortcuts, grammar_prewarm");
}

} // namespace
} // namespace corvane
