#pragma once
// The X11 side of GDK windows, kept apart because the X11 headers define macros (Status, None) that
// clash with the program's names.
#include <cstdint>

typedef struct _GdkWindow GdkWindow;

namespace corvane::shell {

// The X11 window id of a realised GDK window; 0 for none or a window of another display back end.
std::uint64_t x11_window_id(GdkWindow* window);

// Whether an X11 system tray runs on the default screen: a client owns its _NET_SYSTEM_TRAY_S<n>
// selection. False on other display back ends.
bool x11_system_tray_present();

} // namespace corvane::shell
