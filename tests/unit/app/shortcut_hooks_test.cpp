// The start's shortcut step starts the key bindings without waiting for the disk: the default
// bindings it adds are left to the settings store's own writer, so a slow disk cannot hold the main
// thread (the one the start runs on) while the window is shown.
#include "app/shortcut_hooks.h"
#include "settings/settings.h"
#include "support/command_app.h"
#include "support/slow_disk.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace corvane;

TEST(shortcutHooks, TheStartsShortcutStepDoesNotWaitForTheDisk) {
    auto disk = std::make_shared<test_support::SlowDisk>();
    test_support::CommandApp app({.settings_files = disk});
    disk->hold(true);
    ASSERT_TRUE(update_settings([](AppSettings& s) { s.paste_delay_ms = 77; })); // a change still to be written
    auto step = std::async(std::launch::async, [&] { corvane::initialize_shortcuts(app.app()); });
    const bool returned = step.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const int waiting = disk->waiting();
    disk->hold(false);
    step.wait();
    EXPECT_TRUE(returned) << "the step waited for the held disk (" << waiting << " syncs held)";
    ASSERT_TRUE(flush_settings_store());
    EXPECT_EQ(get_settings().paste_delay_ms, 77u);
}

} // namespace
