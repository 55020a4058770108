#include "startup/deep_link.h"
#include "app/setup.h"
#include "logging/logging.h"
#include "windows/overlay.h"
#include "settings/settings.h"
#include "shell/plugins/deep_link.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace corvane {
namespace {
namespace fs = std::filesystem;
using common::log::Level;

// Links handed to the import, collected from the task pool.
struct Links {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> got;
    void add(const std::string& l) {
        std::lock_guard lock(mu);
        got.push_back(l);
        cv.notify_all();
    }
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
        return got;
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
        hooks_.register_typed_events = [this](shell::App&) { calls_.push_back("typed events"); };
        hooks_.start_coordinator = [this](shell::App&) { calls_.push_back("coordinator"); };
        hooks_.initialize_app_core = [this](shell::App&) -> common::Status {
            calls_.push_back("core");
            return {};
        };
        hooks_.import_link = [this](shell::App&, const std::string& link) { links_.add(link); };
        hooks_.rebuild_dictionaries = [this](const fs::path& dir, const std::vector<std::string>& packs) {
            calls_.push_back("dictionaries " + std::to_string(fs::is_directory(dir)) + " " +
                             (packs.empty() ? "" : packs.front()));
        };
        hooks_.set_tray_visibility = [this](shell::App&, bool v) { calls_.push_back(v ? "tray shown" : "tray hidden"); };
        hooks_.any_model_downloaded = [](shell::App&) { return false; };
        return std::make_unique<test_support::HeadlessApp>(
            [this, args](shell::AppBuilder& b) {
                b.plugin(shell::deep_link_plugin([this](const std::string& scheme) -> common::Status {
                    calls_.push_back("register " + scheme);
                    return {};
                }));
                b.setup([this, args](shell::App& app) { return setup_app(app, args, false, hooks_); });
            },
            std::move(argv));
    }

    test_support::PrivateDesktopHome dir_;
    StartupHooks hooks_;
    std::vector<std::string> calls_;
    Links links_;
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
    EXPECT_EQ(calls_, (std::vector<std::string>{"typed events", "coordinator", "core", "register vemtra",
                                                "dictionaries 1 medical"}));
    EXPECT_EQ(logging::FILE_LOG_LEVEL.load(), 2);
    EXPECT_FALSE(OVERLAY_ENABLED.load());
    auto main = shell->driver().window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible) << "not asked to start hidden";
    EXPECT_EQ(links_.wait_for(1), std::vector<std::string>{"vemtra://import?pack=launch"});
    EXPECT_EQ(logs.messages(Level::Info, "corvane_app_lib::deep_link"),
              std::vector<std::string>{"deep link: registered vemtra:// for this copy of Vemtra"});

    // A link that arrives later goes the same way.
    shell->app().emit("deep-link://new-url", common::ojson::array({"vemtra://a", "vemtra://b"}));
    shell->app().emit("deep-link://new-url", common::ojson("not a list"));
    EXPECT_EQ(links_.wait_for(3).size(), 3u);
    logging::FILE_LOG_LEVEL = 3;
}

TEST_F(SetupStep, StartsInTheTrayWhenAskedAndTheTrayIconIsOn) {
    CliArgs args;
    args.start_hidden = true;
    auto shell = start(args);
    EXPECT_FALSE(shell->driver().window("main")->visible);
    EXPECT_TRUE(links_.got.empty());
}

TEST_F(SetupStep, NoTrayHidesTheTrayAndShowsTheWindow) {
    CliArgs args;
    args.start_hidden = true;
    args.no_tray = true;
    auto shell = start(args);
    EXPECT_TRUE(shell->driver().window("main")->visible);
    EXPECT_EQ(calls_.back(), "tray hidden");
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

} // namespace
} // namespace corvane
