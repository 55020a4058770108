// The start-at-login entry: where it goes, what it starts, written whole and removed again.
#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "common/files.h"
#include "support/paths.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane::platform;

TEST(ipc_autostart, EntryInTheUsersAutostartFolder) {
    test_support::TempDir home;
    test_support::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    const auto manager = AutostartManager::for_this_program();
    EXPECT_EQ(manager.entry_file(), home / "config" / "autostart" / "com.vemtra.app.desktop");
    env.set("XDG_CONFIG_HOME", "relative/ignored").set("HOME", home.path().string());
    EXPECT_EQ(AutostartManager::for_this_program().entry_file(), home / ".config" / "autostart" / "com.vemtra.app.desktop");
}

TEST(ipc_autostart, EnableWritesAnEntryThatStartsTheProgramAndDisableRemovesIt) {
    test_support::TempDir dir;
    const auto entry = dir / "autostart" / "com.vemtra.app.desktop";
    AutostartManager manager(entry, std::filesystem::path("/opt/My \"Apps\"/$vemtra%"), "Vemtra");
    EXPECT_FALSE(manager.is_enabled());
    ASSERT_TRUE(manager.enable());
    EXPECT_TRUE(manager.is_enabled());
    auto text = common::read_file(entry);
    ASSERT_TRUE(text);
    EXPECT_EQ(desktop_entry_value(*text, "Type"), "Application");
    EXPECT_EQ(desktop_entry_value(*text, "Name"), "Vemtra");
    EXPECT_EQ(exec_program(*desktop_entry_value(*text, "Exec")), "/opt/My \"Apps\"/$vemtra%");
    ASSERT_TRUE(manager.enable()) << "enabling twice rewrites the entry";
    ASSERT_TRUE(manager.disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(manager.disable()) << "no entry is no error";

    AutostartManager lost(entry, common::err("no /proc"), "Vemtra");
    EXPECT_FALSE(lost.enable());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

} // namespace
