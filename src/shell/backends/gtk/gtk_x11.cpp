#include "shell/backends/gtk/gtk_x11.h"

#include <X11/extensions/shape.h>
#include <cairo.h>
#include <gdk/gdkx.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::shell {

std::uint64_t x11_window_id(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
    return std::uint64_t(gdk_x11_window_get_xid(window));
}

bool x11_system_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
    return XGetSelectionOwner(xdisplay, atom) != None;
}

namespace {

// The region's rectangles in the server's pixels, `scale` of them to a logical pixel.
std::vector<XRectangle> rectangles_of(const cairo_region_t* region, int scale) {
    std::vector<XRectangle> rects(std::size_t(cairo_region_num_rectangles(region)));
    for (std::size_t i = 0; i < rects.size(); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, int(i), &r);
        rects[i] = XRectangle{short(r.x * scale), short(r.y * scale), static_cast<unsigned short>(r.width * scale),
                              static_cast<unsigned short>(r.height * scale)};
    }
    return rects;
}

// Sets a shape of the window to the region (logical pixels) placed at (x, y) (server pixels); a
// cairo region's rectangles are in rows from the top, each row from the left.
void combine(Display* display, Window window, int kind, int x, int y, const cairo_region_t* region, int scale) {
    auto rects = rectangles_of(region, scale);
    XShapeCombineRectangles(display, window, kind, x, y, rects.data(), int(rects.size()), ShapeSet, YXBanded);
}

// The window manager's frame around the window (the top-level window that holds it) and where the
// window is in it; none when the window is a top-level window of its own.
std::optional<std::pair<Window, XPoint>> frame_of(Display* display, Window window) {
    Window root = 0, parent = 0, at = window;
    for (;;) {
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        at = parent;
    }
    if (at == window) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, at, 0, 0, &x, &y, &child)) return std::nullopt;
    return std::pair{at, XPoint{short(x), short(y)}};
}

} // namespace

void x11_set_shape(GdkWindow* window, const cairo_region_t* was, const cairo_region_t* region) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const Window id = gdk_x11_window_get_xid(window);
    if (!region) {
        XShapeCombineMask(display, id, ShapeBounding, 0, 0, None, ShapeSet);
        XShapeCombineMask(display, id, ShapeInput, 0, 0, None, ShapeSet);
        return;
    }
    const int scale = gdk_window_get_scale_factor(window);
    const auto frame = frame_of(display, id);
    if (frame) {
        cairo_region_t* both = cairo_region_copy(region);
        if (was) cairo_region_intersect(both, was);
        combine(display, frame->first, ShapeBounding, frame->second.x, frame->second.y, both, scale);
        cairo_region_destroy(both);
    }
    combine(display, id, ShapeBounding, 0, 0, region, scale);
    combine(display, id, ShapeInput, 0, 0, region, scale);
    if (frame) combine(display, frame->first, ShapeBounding, frame->second.x, frame->second.y, region, scale);
}

void x11_keep_contents_on_resize(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    XSetWindowAttributes attributes{};
    attributes.bit_gravity = NorthWestGravity;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(window), gdk_x11_window_get_xid(window), CWBitGravity, &attributes);
}

} // namespace corvane::shell
