// The "Launch on startup" switch when its entry cannot be written or removed (a read-only autostart
// folder): the entry's error is the answer, the setting keeps what it had, and nothing is said to
// the pages as changed.
#include "settings/settings.h"
#include "support/command_app.h"
#include "support/write_failures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Flips the switch to `enabled` (from the other value) in a read-only autostart folder and prints
// the answer, the stored setting, whether the entry is there and the events said.
[[noreturn]] void flip_where_the_autostart_folder_is_read_only(bool enabled) {
    test_support::enter_private_mount_namespace(); // before the application starts its threads
    test_support::CommandApp app;
    fs::create_directories(app.autostart_entry.parent_path());
    if (!enabled && app.error_of("change_autostart_setting", {{"enabled", true}}) != "") std::_Exit(2);
    test_support::make_read_only(app.autostart_entry.parent_path());
    const auto events_before = app.main_events().size();

    const std::string answer = app.error_of("change_autostart_setting", {{"enabled", enabled}});
    std::fprintf(stderr, "answer: %s\nstored: %s\nentry: %s\nevents: %zu\n", answer.c_str(),
                 corvane::get_settings().autostart_enabled ? "on" : "off",
                 fs::exists(app.autostart_entry) ? "there" : "none", app.main_events().size() - events_before);
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(autostartSwitchDeathTest, AnEntryThatCannotBeWrittenOrRemovedIsTheAnswer) {
    if (!test_support::can_mount_private_tmpfs()) GTEST_SKIP() << "needs a mount namespace of its own (root)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(flip_where_the_autostart_folder_is_read_only(true), testing::ExitedWithCode(0),
                "answer: Failed to write [^\n]*/autostart/com\\.vemtra\\.app\\.desktop: Read-only file system\n"
                "stored: off\nentry: none\nevents: 0\n");
    EXPECT_EXIT(flip_where_the_autostart_folder_is_read_only(false), testing::ExitedWithCode(0),
                "answer: cannot remove [^\n]*/autostart/com\\.vemtra\\.app\\.desktop: Read-only file system\n"
                "stored: on\nentry: there\nevents: 0\n");
}

// The setting that cannot be stored leaves the entry as it was.
TEST(autostartSwitch, AnEntryWhoseSettingCannotBeStoredIsPutBack) {
    test_support::CommandApp app;
    {
        test_support::FileSizeLimit limit(1000); // far below what the settings file takes
        EXPECT_NE(app.error_of("change_autostart_setting", {{"enabled", true}}), "");
    }
    EXPECT_FALSE(corvane::get_settings().autostart_enabled);
    EXPECT_FALSE(fs::exists(app.autostart_entry));
    ASSERT_EQ(app.error_of("change_autostart_setting", {{"enabled", true}}), "");
    EXPECT_TRUE(fs::exists(app.autostart_entry));
    EXPECT_TRUE(corvane::get_settings().autostart_enabled);
}

} // namespace
