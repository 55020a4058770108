// The private X server of the tests and benchmarks stays one server for the life of its object:
// when its last client disconnects it neither resets (which drops its state and refuses the next
// connections for a moment) nor goes away.
#include <gtest/gtest.h>

#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace {

TEST(shortcutPrivateXServer, KeepsItsStateAndTakesNewClientsAfterTheLastOneLeaves) {
    test_support::Xvfb x;
    {
        Display* first = XOpenDisplay(x.display().c_str());
        ASSERT_NE(first, nullptr);
        const Atom mark = XInternAtom(first, "VEMTRA_SERVER_MARK", False);
        const long value = 42;
        XChangeProperty(first, DefaultRootWindow(first), mark, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XCloseDisplay(first); // the server has no client now
    }
    // Each round leaves the server without clients again.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Display* d = XOpenDisplay(x.display().c_str());
        ASSERT_NE(d, nullptr) << "a new client is refused";
        const Atom mark = XInternAtom(d, "VEMTRA_SERVER_MARK", True);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = mark != None &&
                           XGetWindowProperty(d, DefaultRootWindow(d), mark, 0, 1, False, XA_INTEGER, &type, &format,
                                              &items, &after, &data) == Success &&
                           items == 1;
        const long value = found ? *reinterpret_cast<long*>(data) : 0;
        if (data) XFree(data);
        XCloseDisplay(d);
        ASSERT_TRUE(found) << "the root window lost its property: the server was reset";
        EXPECT_EQ(value, 42);
    }
}

} // namespace
