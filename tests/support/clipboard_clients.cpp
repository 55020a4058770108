#include "support/clipboard_clients.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

#include <chrono>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace test_support {
namespace {

// The property's bytes, deleted as they are read.
std::string take_property(Display* d, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
    std::string out = data ? std::string(reinterpret_cast<const char*>(data), n) : std::string();
    if (data) XFree(data);
    return out;
}

// Answers a request for the clipboard of a program that owns it with the text: its TARGETS
// (TARGETS and UTF8_STRING) and its UTF8_STRING; any other target is refused.
void serve_text(Display* d, const XSelectionRequestEvent& req, const std::string& text) {
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = req.property;
    if (req.target == targets) {
        const long offered[] = {long(targets), long(utf8)};
        XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (req.target == utf8) {
        XChangeProperty(d, req.requestor, req.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    } else {
        reply.property = None;
    }
    XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}

// Throws when the display cannot be opened or has no XFixes (which tells of each new owner).
void require_xfixes(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) throw std::runtime_error("cannot open display " + display);
    int event_base = 0, error_base = 0;
    const bool fixes = XFixesQueryExtension(d, &event_base, &error_base);
    XCloseDisplay(d);
    if (!fixes) throw std::runtime_error("the display has no XFixes");
}

// A connection that hears of each new owner of the clipboard (XFixes), with a window of its own
// to fetch texts into `property` of.
struct OwnerWatch {
    Display* display = nullptr;
    int event_base = 0; // XFixes's events
    Window window = None;
    Atom clipboard = None, utf8 = None, property = None;
};
std::optional<OwnerWatch> watch_clipboard_owners(const std::string& display, const char* property) {
    OwnerWatch w;
    w.display = XOpenDisplay(display.c_str());
    if (!w.display) return std::nullopt;
    int error_base = 0;
    XFixesQueryExtension(w.display, &w.event_base, &error_base);
    w.window = XCreateSimpleWindow(w.display, DefaultRootWindow(w.display), 0, 0, 1, 1, 0, 0, 0);
    w.clipboard = XInternAtom(w.display, "CLIPBOARD", False);
    w.utf8 = XInternAtom(w.display, "UTF8_STRING", False);
    w.property = XInternAtom(w.display, property, False);
    XFixesSelectSelectionInput(w.display, w.window, w.clipboard, XFixesSetSelectionOwnerNotifyMask);
    XFlush(w.display);
    return w;
}

} // namespace

ClipboardHistory::ClipboardHistory(const std::string& display) : display_(display) {
    require_xfixes(display_);
    thread_ = std::thread([this] { run(); });
}

ClipboardHistory::~ClipboardHistory() {
    stop_ = true;
    thread_.join();
}

void ClipboardHistory::run() {
    auto watch = watch_clipboard_owners(display_, "TEST_CLIPBOARD_HISTORY");
    if (!watch) return;
    Display* d = watch->display;
    const int event_base = watch->event_base;
    const Window window = watch->window;
    const Atom clipboard = watch->clipboard, utf8 = watch->utf8, property = watch->property;
    while (!stop_) {
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 50); // wakes up to see whether it is to stop
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == event_base + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
            if (notify.owner != None) XConvertSelection(d, clipboard, utf8, property, window, notify.selection_timestamp);
        } else if (e.type == SelectionNotify && e.xselection.property != None) {
            (void)take_property(d, window, property);
            ++fetched_;
        }
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
}

LateClipboardKeeper::LateClipboardKeeper(const std::string& display) : display_(display) {
    require_xfixes(display_);
    thread_ = std::thread([this] { run(); });
}

LateClipboardKeeper::~LateClipboardKeeper() {
    stop_ = true;
    thread_.join();
}

std::string LateClipboardKeeper::history() const {
    std::lock_guard l(mu_);
    return history_;
}

bool LateClipboardKeeper::holds(const std::string& text) const {
    std::lock_guard l(mu_);
    return held_ == text;
}

void LateClipboardKeeper::run() {
    using Clock = std::chrono::steady_clock;
    auto watch = watch_clipboard_owners(display_, "TEST_LATE_KEEPER");
    if (!watch) return;
    Display* d = watch->display;
    const int event_base = watch->event_base;
    const Window window = watch->window;
    const Atom clipboard = watch->clipboard, utf8 = watch->utf8, property = watch->property;
    std::string held;                 // what it owns the clipboard with
    std::optional<std::string> due;   // fetched, to take the clipboard over with
    Clock::time_point due_at;
    bool fetching = false, owner_came = false; // another owner came while a fetch was under way
    const auto fetch = [&] {
        XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
        XFlush(d);
        fetching = true;
        owner_came = false;
    };
    const auto take_over = [&] {
        held = std::move(*due);
        due.reset();
        XSetSelectionOwner(d, clipboard, window, CurrentTime);
        XSync(d, False);
        std::lock_guard l(mu_);
        held_ = XGetSelectionOwner(d, clipboard) == window ? std::optional(held) : std::nullopt;
    };
    while (!stop_) {
        if (due && Clock::now() >= due_at) take_over();
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 20); // wakes up to see whether it is to stop, or a takeover is due
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == event_base + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
            if (notify.owner == window) continue;
            {
                std::lock_guard l(mu_);
                held_.reset();
            }
            if (notify.owner == None) continue;
            if (due) take_over();
            else if (fetching) owner_came = true;
            else fetch();
        } else if (e.type == SelectionNotify && e.xselection.requestor == window) {
            fetching = false;
            if (e.xselection.property == None) {
                if (owner_came) fetch();
                continue;
            }
            due = take_property(d, window, property);
            due_at = Clock::now() + std::chrono::milliseconds(300);
            {
                std::lock_guard l(mu_);
                history_ += *due + "\n";
            }
            if (owner_came) take_over();
        } else if (e.type == SelectionRequest) {
            serve_text(d, e.xselectionrequest, held);
        }
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
}

ClipboardOwner::ClipboardOwner(const std::string& display) : display_(display) {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) throw std::runtime_error("cannot open display " + display_);
    XCloseDisplay(d);
    wake_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

ClipboardOwner::~ClipboardOwner() {
    {
        std::lock_guard l(mu_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    close(wake_);
}

void ClipboardOwner::copy(const std::string& text) {
    std::unique_lock l(mu_);
    to_copy_ = text;
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    cv_.wait(l, [&] { return !to_copy_; });
}

void ClipboardOwner::run() {
    Display* d = XOpenDisplay(display_.c_str());
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    std::string text;
    for (;;) {
        {
            std::lock_guard l(mu_);
            if (stop_) break;
            if (to_copy_) {
                text = *to_copy_;
                XSetSelectionOwner(d, clipboard, window, CurrentTime);
                XSync(d, False);
                to_copy_.reset();
                cv_.notify_all();
            }
        }
        if (!XPending(d)) {
            pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
            poll(p, 2, -1);
            if (p[1].revents & POLLIN) {
                std::uint64_t n = 0;
                (void)!read(wake_, &n, sizeof n);
            }
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) serve_text(d, e.xselectionrequest, text);
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
}

std::optional<std::string> fetch_clipboard_text(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) throw std::runtime_error("cannot open display " + display);
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(d, "TEST_CLIPBOARD_FETCH", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False), property, window,
                      CurrentTime);
    XFlush(d);
    std::optional<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool answered = false; !answered && std::chrono::steady_clock::now() < deadline;) {
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != SelectionNotify) continue;
        answered = true;
        if (e.xselection.property != None) out = take_property(d, window, property);
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
    return out;
}

} // namespace test_support
