#include "support/x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <stdexcept>

namespace test_support {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// The top-level child of the root that contains the window.
Window toplevel_of(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    while (w != 0) {
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

bool has_wm_state(Display* d, Window w) {
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                                        &data) == Success &&
                     type != None;
    if (data) XFree(data);
    return has;
}

// The client window at or under a window manager's frame (the first one with WM_STATE), or 0.
Window client_of(Display* d, Window w) {
    if (has_wm_state(d, w)) return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) found = client_of(d, children[i]);
        if (children) XFree(children);
    }
    return found;
}

} // namespace

X11Session::X11Session() : X11Session(Options{}) {}

X11Session::X11Session(Options options) {
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    env_.set("DISPLAY", xvfb_.display())
        .set("HOME", home_.path().string())
        .set("XDG_DATA_HOME", (home_ / "data").string())
        .set("XDG_CONFIG_HOME", (home_ / "config").string())
        .set("XDG_RUNTIME_DIR", (home_ / "run").string())
        .set("XDG_CURRENT_DESKTOP", std::nullopt)
        .set("CORVANE_REGISTER_DEEP_LINK", std::nullopt)
        .set("NO_AT_BRIDGE", "1");
    std::filesystem::create_directories(home_ / "logs");
    if (options.session_bus) {
        bus_ = std::make_unique<SessionBus>(home_ / "run", home_ / "logs");
        env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }
    display_ = XOpenDisplay(xvfb_.display().c_str());
    if (!display_) throw std::runtime_error("cannot open the test display");
    if (options.window_manager) {
        wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                             std::map<std::string, std::optional<std::string>>{}, home_ / "logs");
        const Atom check = XInternAtom(dpy(display_), "_NET_SUPPORTING_WM_CHECK", False);
        if (!eventually([&] {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                const bool there = XGetWindowProperty(dpy(display_), DefaultRootWindow(dpy(display_)), check, 0, 1, False,
                                                      XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
                                   items == 1;
                if (data) XFree(data);
                return there;
            }))
            throw std::runtime_error("the window manager did not start");
    }
}

X11Session::~X11Session() {
    wm_.reset();
    if (display_) XCloseDisplay(dpy(display_));
    bus_.reset();
}

unsigned long X11Session::active_window() {
    Display* d = dpy(display_);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long window = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        items == 1 && data)
        window = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return window;
}

unsigned long X11Session::focus_toplevel() {
    Display* d = dpy(display_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    const Window top = toplevel_of(d, focus);
    if (!top) return 0;
    const Window client = client_of(d, top);
    return client ? client : top;
}

bool X11Session::viewable(unsigned long window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy(display_), window, &a) && a.map_state == IsViewable;
}

bool X11Session::shows_point(unsigned long window, int x, int y) {
    if (!viewable(window)) return false;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy(display_), window, ShapeBounding, &count, &ordering);
    bool inside = false;
    for (int i = 0; i < count && !inside; ++i)
        inside = x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height;
    if (rects) XFree(rects);
    return inside;
}

X11Session::Geometry X11Session::geometry(unsigned long window) {
    Display* d = dpy(display_);
    XWindowAttributes a{};
    Geometry g;
    if (!XGetWindowAttributes(d, window, &a)) return g;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    return g;
}

X11Session::Geometry X11Session::screen() {
    Display* d = dpy(display_);
    return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::vector<std::uint32_t> X11Session::capture(Geometry area) {
    Display* d = dpy(display_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), area.x, area.y, unsigned(area.width), unsigned(area.height), AllPlanes,
                              ZPixmap);
    if (!image) return {};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(area.width) * std::size_t(area.height));
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) pixels.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xffffffu);
    XDestroyImage(image);
    return pixels;
}

std::vector<std::string> X11Session::wm_state(unsigned long window) {
    Display* d = dpy(display_);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(d, window, state, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            if (name) {
                out.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (data) XFree(data);
    return out;
}

} // namespace test_support
