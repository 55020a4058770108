// A window whose program pastes through a second X connection of its own, as Alacritty does: the
// window's connection reads its keys, and at each Control+V (or Shift+Insert) the other connection
// asks for the CLIPBOARD's UTF8_STRING into a window of its own. It prints "window <id>" once its
// window is mapped and has the keyboard focus, and "pasted <text>" for each text it fetched; it runs
// until it is ended.
//
//   two_connection_paster <title>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

// Fetches the CLIPBOARD's text through `d`, waiting at most about 10 s for the owner's answer.
static void paste(Display* d, Window w) {
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom property = XInternAtom(d, "PASTED", False);
    XConvertSelection(d, clipboard, utf8, property, w, CurrentTime);
    XFlush(d);
    for (int waited = 0; waited < 1000; ++waited) {
        XEvent e;
        if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
            struct timeval ten_ms = {0, 10000};
            select(0, NULL, NULL, NULL, &ten_ms);
            continue;
        }
        if (e.xselection.property == None) return;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = NULL;
        if (XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            printf("pasted %.*s\n", (int)n, (const char*)data);
            fflush(stdout);
            XFree(data);
        }
        return;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* window_side = XOpenDisplay(NULL);
    Display* paste_side = XOpenDisplay(NULL);
    if (!window_side || !paste_side) return 1;
    const Window w = XCreateSimpleWindow(window_side, DefaultRootWindow(window_side), 0, 0, 300, 100, 0, 0, 0);
    XStoreName(window_side, w, argv[1]);
    XSelectInput(window_side, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(window_side, w);
    for (;;) {
        XEvent e;
        XNextEvent(window_side, &e);
        if (e.type == MapNotify) break;
    }
    XSetInputFocus(window_side, w, RevertToParent, CurrentTime);
    XSync(window_side, False);
    const Window requestor = XCreateSimpleWindow(paste_side, DefaultRootWindow(paste_side), -10, -10, 1, 1, 0, 0, 0);
    XSync(paste_side, False);
    printf("window %lu\n", (unsigned long)w);
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(window_side, &e);
        if (e.type != KeyPress) continue;
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        const int ctrl_v = (sym == XK_v || sym == XK_V) && (e.xkey.state & ControlMask);
        const int shift_insert = sym == XK_Insert && (e.xkey.state & ShiftMask);
        if (ctrl_v || shift_insert) paste(paste_side, requestor);
    }
}
