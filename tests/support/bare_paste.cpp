#include "support/bare_paste.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <time.h>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Answers one request for the selection: its targets, or the text as UTF8_STRING or STRING.
void answer(Display* d, const XSelectionRequestEvent& rq, const std::string& text) {
    const Atom targets = XInternAtom(d, "TARGETS", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = rq.requestor;
    reply.selection = rq.selection;
    reply.target = rq.target;
    reply.time = rq.time;
    reply.property = rq.property == None ? rq.target : rq.property;
    if (rq.target == targets) {
        const Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(d, rq.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (rq.target == utf8 || rq.target == XA_STRING) {
        XChangeProperty(d, rq.requestor, reply.property, rq.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else {
        reply.property = None;
    }
    XSendEvent(d, rq.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}

void press(Display* d, KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
}

} // namespace

std::optional<std::chrono::microseconds> bare_paste(const std::string& display, const std::string& text,
                                                    const std::function<bool()>& arrived, std::chrono::milliseconds limit) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    const Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSync(d, False);
    const auto started = Clock::now();
    XSetSelectionOwner(d, clipboard, owner, CurrentTime);
    press(d, XK_Control_L, true);
    press(d, XK_v, true);
    press(d, XK_v, false);
    press(d, XK_Control_L, false);
    XFlush(d);
    std::optional<std::chrono::microseconds> took;
    const auto deadline = started + limit;
    while (Clock::now() < deadline) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) answer(d, e.xselectionrequest, text);
        }
        if (arrived()) {
            took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
            break;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        const timespec wait{0, 200'000}; // the window's request, or 0.2 ms
        (void)ppoll(&fd, 1, &wait, nullptr);
    }
    XSetSelectionOwner(d, clipboard, None, CurrentTime);
    XDestroyWindow(d, owner);
    XCloseDisplay(d);
    return took;
}

} // namespace test_support
