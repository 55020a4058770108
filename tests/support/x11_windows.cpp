#include "support/x11_windows.h"

#include "platform/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace test_support {
namespace {

Display* dpy(void* p) { return static_cast<Display*>(p); }

std::string title_of(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1 << 18, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data) {
        std::string t(reinterpret_cast<char*>(data), n);
        XFree(data);
        return t;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        std::string t = name;
        XFree(name);
        return t;
    }
    return {};
}

} // namespace

// Windows come and go while they are looked at: the connection is one whose X errors do not end
// the process.
X11Windows::X11Windows(const std::string& display) {
    auto opened = corvane::platform::x11::open_connection(display);
    if (!opened) throw std::runtime_error("cannot open display " + display);
    display_ = *opened;
}

X11Windows::~X11Windows() { corvane::platform::x11::close_connection(dpy(display_)); }

std::vector<unsigned long> X11Windows::find_if(const std::function<bool(const std::string& title)>& wanted) {
    Display* d = dpy(display_);
    corvane::platform::x11::ErrorTrap trap(d); // a window that is gone has no title or children
    std::vector<unsigned long> out;
    std::function<void(Window, int)> walk = [&](Window w, int depth) {
        if (depth > 0 && wanted(title_of(d, w))) out.push_back(w);
        if (depth >= 2) return;
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) walk(children[i], depth + 1);
            if (children) XFree(children);
        }
    };
    walk(DefaultRootWindow(d), 0);
    return out;
}

std::vector<unsigned long> X11Windows::find(const std::string& title) {
    return find_if([&](const std::string& t) { return t == title; });
}

std::vector<unsigned long> X11Windows::find_containing(const std::string& piece) {
    return find_if([&](const std::string& t) { return t.find(piece) != std::string::npos; });
}

std::string X11Windows::title(unsigned long window) {
    Display* d = dpy(display_);
    corvane::platform::x11::ErrorTrap trap(d);
    return title_of(d, window);
}

unsigned long X11Windows::active_window() {
    Display* d = dpy(display_);
    corvane::platform::x11::ErrorTrap trap(d);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long window = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        items == 1 && data)
        window = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return window;
}

bool X11Windows::modal_dialog(unsigned long window) {
    Display* d = dpy(display_);
    corvane::platform::x11::ErrorTrap trap(d);
    Window owner = 0;
    const bool transient = XGetTransientForHint(d, window, &owner) && owner != 0;
    bool modal = false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success && data) {
        const Atom wanted = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) modal = modal || atoms[i] == wanted;
        XFree(data);
    }
    return transient && modal;
}

bool X11Windows::viewable(unsigned long window) {
    corvane::platform::x11::ErrorTrap trap(dpy(display_));
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy(display_), window, &a)) return false;
    return a.map_state == IsViewable;
}

bool X11Windows::shows_a_picture(unsigned long window) {
    Display* d = dpy(display_);
    corvane::platform::x11::ErrorTrap trap(d);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable || a.width <= 0 || a.height <= 0) return false;
    XImage* image = XGetImage(d, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return false;
    bool more = false;
    if (image->bits_per_pixel == 32) {
        // Rows of whole pixels, compared as words.
        std::uint32_t first = 0;
        std::memcpy(&first, image->data, 4);
        for (int y = 0; y < a.height && !more; ++y) {
            const char* row = image->data + std::ptrdiff_t(y) * image->bytes_per_line;
            for (int x = 0; x < a.width && !more; ++x) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, row + std::ptrdiff_t(x) * 4, 4);
                more = pixel != first;
            }
        }
    } else {
        const unsigned long first = XGetPixel(image, 0, 0);
        for (int y = 0; y < a.height && !more; ++y)
            for (int x = 0; x < a.width && !more; ++x) more = XGetPixel(image, x, y) != first;
    }
    XDestroyImage(image);
    return more;
}

void X11Windows::request_close(unsigned long window) {
    Display* d = dpy(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
}

} // namespace test_support
