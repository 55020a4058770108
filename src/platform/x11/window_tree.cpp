#include "platform/x11/window_tree.h"

#include <X11/Xlib.h>

namespace corvane::platform::x11 {

XWindow input_focus(Display* d) {
    Window w = None;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    return w == PointerRoot ? None : w;
}

XWindow parent_window(Display* d, XWindow window) {
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &n)) return None;
    if (children) XFree(children);
    return parent;
}

} // namespace corvane::platform::x11
