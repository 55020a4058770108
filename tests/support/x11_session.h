#pragma once
// A private desktop session for tests of real windows: Xvfb, optionally the openbox window manager
// (which keeps _NET_ACTIVE_WINDOW and the stacking hints as a user's desktop does), and a private
// session bus. DISPLAY and DBUS_SESSION_BUS_ADDRESS point at them for the life of the object; the
// desktop's per-user folders are private too.
#include "support/child_process.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/xvfb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class X11Session {
public:
    struct Options {
        bool window_manager = true;
        bool session_bus = true;
    };
    X11Session(); // with a window manager and a session bus
    explicit X11Session(Options options);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    const std::string& display() const { return xvfb_.display(); }
    const std::filesystem::path& home() const { return home_.path(); }

    // What a window manager and the keyboard see, read on a connection of the test's own.
    unsigned long active_window();   // _NET_ACTIVE_WINDOW (0 when unset)
    unsigned long focus_toplevel();  // the top-level window that holds the input focus (0 when none)
    bool viewable(unsigned long window);
    // Whether the window is on the screen at the point (window coordinates): mapped, and its
    // bounding shape holds the point (a window cut to its card shows nothing elsewhere).
    bool shows_point(unsigned long window, int x, int y);
    // Where the window is on the screen (its top-left corner in root coordinates) and its size.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Geometry&) const = default;
    };
    Geometry geometry(unsigned long window);
    // The size of the screen.
    Geometry screen();
    // What the screen shows in the area, as 0xRRGGBB pixels row by row (empty when it cannot be
    // read): the root window's contents, the windows drawn on it included.
    std::vector<std::uint32_t> capture(Geometry area);
    std::vector<std::string> wm_state(unsigned long window); // _NET_WM_STATE atom names

private:
    Xvfb xvfb_;
    TempDir home_;
    ScopedEnv env_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<ChildProcess> wm_;
    void* display_ = nullptr;
};

} // namespace test_support
