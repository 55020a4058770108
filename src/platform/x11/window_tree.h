#pragma once
// Questions about the window tree and the keyboard focus, asked on the thread that owns the
// connection (wrap them in an ErrorTrap: a window may be gone by the time it is asked about).
typedef struct _XDisplay Display;
typedef unsigned long XWindow; // an X Window id

namespace corvane::platform::x11 {

// The window that has the keyboard focus; None (0) for none or the pointer root.
XWindow input_focus(Display* display);
// The window's parent (the root window for a top-level window); None when the window is gone.
XWindow parent_window(Display* display, XWindow window);
// The window, or its nearest ancestor below the root, that `holds` accepts; None when none does.
template <class Holds>
XWindow first_ancestor(Display* display, XWindow window, XWindow root, Holds holds) {
    for (XWindow w = window; w != 0 && w != root; w = parent_window(display, w))
        if (holds(w)) return w;
    return 0;
}

} // namespace corvane::platform::x11
