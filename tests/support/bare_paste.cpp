#include "support/bare_paste.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <time.h>

#include <utility>
#include <vector>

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

// Polls `arrived` until it holds (true) or the deadline passes, draining the connection's events
// and answering selection requests meanwhile.
bool wait_arrived(Display* d, const std::string& text, const std::function<bool()>& arrived, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) answer(d, e.xselectionrequest, text);
        }
        if (arrived()) return true;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        const timespec wait{0, 200'000}; // the window's request, or 0.2 ms
        (void)ppoll(&fd, 1, &wait, nullptr);
    }
    return false;
}

// The key of an ASCII character and whether it needs Shift; none when the keyboard lacks it.
std::optional<std::pair<KeyCode, bool>> key_of(Display* d, char c) {
    const KeySym sym = c == ' ' ? XK_space : KeySym(static_cast<unsigned char>(c)); // Latin-1 keysyms are their codes
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return std::nullopt;
    if (XkbKeycodeToKeysym(d, code, 0, 0) == sym) return std::pair{code, false};
    if (XkbKeycodeToKeysym(d, code, 0, 1) == sym) return std::pair{code, true};
    return std::nullopt;
}

} // namespace

std::optional<std::chrono::microseconds> bare_type(const std::string& display, const std::string& text,
                                                   const std::function<bool()>& arrived, std::chrono::milliseconds limit) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    std::vector<std::pair<KeyCode, bool>> keys;
    for (char c : text) {
        auto key = key_of(d, c);
        if (!key) {
            XCloseDisplay(d);
            return std::nullopt;
        }
        keys.push_back(*key);
    }
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    XSync(d, False);
    const auto started = Clock::now();
    for (const auto& [code, shifted] : keys) {
        if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    XFlush(d);
    std::optional<std::chrono::microseconds> took;
    if (wait_arrived(d, text, arrived, started + limit))
        took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    XCloseDisplay(d);
    return took;
}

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
    if (wait_arrived(d, text, arrived, started + limit))
        took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    XSetSelectionOwner(d, clipboard, None, CurrentTime);
    XDestroyWindow(d, owner);
    XCloseDisplay(d);
    return took;
}

} // namespace test_support
