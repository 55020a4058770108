// Raising a window works on every desktop a process opens, one after another: what a raise keeps
// between calls belongs to its own X connection.
#include "platform/x11/desktop.h"
#include "support/text_window.h"
#include "support/wait.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane;

TEST(deliveryRaise, EveryDesktopOpenedInTurnRaisesItsWindows) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        test_support::X11Session x;
        test_support::TextWindow first(x.display(), "first", x.home());
        test_support::TextWindow second(x.display(), "second", x.home());
        auto desktop = platform::x11::open_desktop(x.display());
        ASSERT_TRUE(desktop) << desktop.error();
        for (const auto* window : {&first, &second}) {
            EXPECT_TRUE(test_support::wait_until(
                [&] { return desktop->focus->force_foreground_window(window->id()); }, std::chrono::seconds(30)));
            EXPECT_EQ(x.active_window(), window->id());
        }
    }
}

} // namespace
