#pragma once
// The X11 side of GDK windows, kept apart because the X11 headers define macros (Status, None) that
// clash with the program's names.
#include <cstdint>

typedef struct _GdkWindow GdkWindow;
typedef struct _cairo_region cairo_region_t;

namespace corvane::shell {

// The X11 window id of a realised GDK window; 0 for none or a window of another display back end.
std::uint64_t x11_window_id(GdkWindow* window);

// Whether an X11 system tray runs on the default screen: a client owns its _NET_SYSTEM_TRAY_S<n>
// selection. False on other display back ends.
bool x11_system_tray_present();

// Cuts the realised window from the region it was cut to (`was`; none: whole) to `region`, both
// in the window's logical pixels: its bounding and its input shape (nothing outside it shows, and
// a click there reaches the window under it); none makes it whole again. A frame a window manager
// put around the window, which it shapes as the window once it hears of the change, is cut at once
// as well: to what both regions hold before the window's own shapes change, to the region after,
// so that the frame's own background (black for a window with an alpha channel) never shows. Set
// on the X server alone: GDK, told of a shape, keeps its drawing within the shape it had when a
// web view first drew, and the view then draws only part of its page.
void x11_set_shape(GdkWindow* window, const cairo_region_t* was, const cairo_region_t* region);

// Keeps what the realised window shows where it was when the window changes size (the server
// would clear it to the window's background, which is black for a window with an alpha channel
// on a screen without a compositor, until the window draws again).
void x11_keep_contents_on_resize(GdkWindow* window);

} // namespace corvane::shell
