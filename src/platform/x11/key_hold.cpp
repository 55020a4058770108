#include "platform/x11/key_hold.h"

#include "common/log.h"
#include "platform/x11/connection.h"
#include "platform/x11/display.h"
#include "platform/x11/keymap.h"
#include "platform/x11/lent_keys.h"
#include "platform/x11/xtest_request.h"

// (Before Xlibint.h, whose min and max macros would break it.)
#include <algorithm>

#include <X11/Xlibint.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/XInput2.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <cstring>
#include <set>

namespace corvane::platform::x11 {
namespace {

// A hold in force on the display thread's connection, and the keys it has taken.
struct Holding {
    int xi_opcode = 0;
    int xtest_opcode = 0;
    int xtest_device = 0;        // the XTEST keyboard (0: none grabbed)
    std::vector<int> devices;    // every keyboard grabbed, the XTEST one among them
    ServerKeyboards keyboards;   // as the hold began
    std::vector<HeldKey> kept;   // display thread only
};

// The hold of this display thread's connection (each connection has a thread of its own).
thread_local std::shared_ptr<Holding> t_holding;

// Everything after an XI 2 request's header is zero but its codes and device.
template <class Req>
void start_request(Req* req, std::size_t size, int opcode, int minor, int device) {
    std::memset(reinterpret_cast<char*>(req) + 4, 0, size - 4);
    req->reqType = static_cast<CARD8>(opcode);
    req->ReqType = static_cast<CARD8>(minor);
    req->time = CurrentTime;
    req->deviceid = static_cast<CARD16>(device);
}

// XI 2 device grab and ungrab as plain requests: libXi's calls look the display up in Xlib's
// process-wide extension list under Xlib's global lock, which a server grab can leave waiting for
// ever (xtest_request.h). (Xlib's request macros name the connection `dpy`.)
bool grab_device(Display* dpy, int opcode, int device) {
    unsigned char bits[4] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    LockDisplay(dpy);
    xXIGrabDeviceReq* req = nullptr;
    GetReq(XIGrabDevice, req);
    start_request(req, sz_xXIGrabDeviceReq, opcode, X_XIGrabDevice, device);
    req->grab_window = DefaultRootWindow(dpy);
    req->cursor = None;
    req->grab_mode = XIGrabModeAsync;
    req->paired_device_mode = XIGrabModeAsync;
    req->owner_events = False;
    req->mask_len = 1;
    req->length += 1;
    // The length as a long: with an int constant GCC reports an overflow in Data's padding arithmetic.
    constexpr long kMaskBytes = sizeof bits;
    Data(dpy, reinterpret_cast<const char*>(bits), kMaskBytes);
    xXIGrabDeviceReply reply{};
    const bool answered = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue);
    UnlockDisplay(dpy);
    SyncHandle();
    return answered && reply.status == GrabSuccess;
}

void ungrab_device(Display* dpy, int opcode, int device) {
    LockDisplay(dpy);
    xXIUngrabDeviceReq* req = nullptr;
    GetReq(XIUngrabDevice, req);
    start_request(req, sz_xXIUngrabDeviceReq, opcode, X_XIUngrabDevice, device);
    UnlockDisplay(dpy);
    SyncHandle();
}

bool is_held_key_event(const XEvent& e, int xi_opcode) {
    return e.type == GenericEvent && e.xcookie.extension == xi_opcode &&
           (e.xcookie.evtype == XI_KeyPress || e.xcookie.evtype == XI_KeyRelease);
}

// Keeps a key event of a grabbed keyboard (key repeats of a key held down are left out).
void keep(Display* d, XEvent& e, Holding& h) {
    if (!XGetEventData(d, &e.xcookie)) return;
    const auto* ev = static_cast<const XIDeviceEvent*>(e.xcookie.data);
    const bool ours = std::find(h.devices.begin(), h.devices.end(), ev->sourceid) != h.devices.end();
    if (ours && !(ev->flags & XIKeyRepeat))
        h.kept.push_back(HeldKey{static_cast<std::uint16_t>(ev->detail), e.xcookie.evtype == XI_KeyPress,
                                 ev->sourceid == int(h.keyboards.xtest)});
    XFreeEventData(d, &e.xcookie);
}

// Takes the key events of the grabs that wait in the connection's queue.
void keep_queued(Display* d, Holding& h) {
    XEvent e;
    auto match = [](Display*, XEvent* ev, XPointer arg) -> Bool {
        return is_held_key_event(*ev, *reinterpret_cast<int*>(arg)) ? True : False;
    };
    while (XCheckIfEvent(d, &e, match, reinterpret_cast<XPointer>(&h.xi_opcode))) keep(d, e, h);
}

// Lets go of the hold's grabs when it is still the connection's hold (display thread).
void let_go(Display* d, const std::shared_ptr<Holding>& holding) {
    if (t_holding != holding) return;
    t_holding.reset();
    ErrorTrap trap(d);
    for (int device : holding->devices) ungrab_device(d, holding->xi_opcode, device);
    trap.sync();
}

// The keys the kept ones leave down in the windows, as the user holds them now, and those lent to the
// user for it; `now` from the keyboards `asked` (the user's among them).
void send_kept_keys(Display* d, const Holding& holding, const OwnKeysMarker& marker, LentKeys& lent,
                    std::vector<HeldKey> keys, const KeyboardsAsked& asked, const KeyboardSnapshot& now) {
    const auto on_xtest = asked.xtest(now);
    auto plan = plan_held_keys(
        std::move(keys), [&](unsigned code) { return asked.user_holds(now, code); },
        [&](unsigned code) { return on_xtest && key_down(*on_xtest, code); });
    send_own_keys(d, marker, holding.xtest_opcode, plan.keys);
    for (unsigned code : plan.lent)
        if (!lent.lend(code)) send_own_keys(d, marker, holding.xtest_opcode, std::vector<HeldKey>{{std::uint16_t(code), false}});
}

class X11KeyHold final : public KeyHold {
public:
    X11KeyHold(std::shared_ptr<X11Display> display, OwnKeysMarker marker, std::shared_ptr<LentKeys> lent,
               std::shared_ptr<Holding> holding, X11Display::HandlerId handler)
        : display_(std::move(display)), marker_(marker), lent_(std::move(lent)), holding_(std::move(holding)),
          handler_(handler) {}
    ~X11KeyHold() override {
        if (!released_) (void)release({});
    }

    // The release runs on the display thread even when the wait for it ends first (a busy display
    // thread): skipped, it would leave every keyboard of the server grabbed, and the user's keys
    // would reach no window until the program ends. The event handler goes with it.
    common::Status release(std::vector<HeldKey> first) override {
        if (released_) return {};
        released_ = true;
        auto sent = display_->run_to_the_end([display = display_.get(), handler = handler_, holding = holding_,
                                              marker = marker_, lent = lent_, first = std::move(first)](Display* d) {
            send_held_keys(d, holding, marker, *lent, first);
            display->remove_event_handler(handler);
        });
        if (!sent) return common::err(fmt::format("The held keys were not sent in time: {}", sent.error()));
        return {};
    }

private:
    // The kept keys after `first`, and the keyboards let go.
    static void send_held_keys(Display* d, const std::shared_ptr<Holding>& holding, const OwnKeysMarker& marker,
                               LentKeys& lent, const std::vector<HeldKey>& first) {
        // The keys taken so far, then the rest of them once the keyboards are let go: a key of
        // a keyboard the server reads itself can still come in before the grab below.
        XSync(d, False);
        keep_queued(d, *holding);
        t_holding.reset();
        const KeyboardsAsked asked(holding->keyboards, true);
        ErrorTrap trap(d);
        XGrabServer(d);
        for (int device : holding->devices) ungrab_device(d, holding->xi_opcode, device);
        std::vector<HeldKey> keys = first;
        keys.insert(keys.end(), holding->kept.begin(), holding->kept.end());
        send_kept_keys(d, *holding, marker, lent, std::move(keys), asked, keyboard_snapshot(d, asked.ids));
        XUngrabServer(d);
        trap.sync();
        const auto before = holding->kept.size();
        keep_queued(d, *holding);
        if (holding->kept.size() == before) return;
        std::vector<HeldKey> late(holding->kept.begin() + std::ptrdiff_t(before), holding->kept.end());
        XGrabServer(d);
        send_kept_keys(d, *holding, marker, lent, std::move(late), asked, keyboard_snapshot(d, asked.ids));
        XUngrabServer(d);
        trap.sync();
    }

    std::shared_ptr<X11Display> display_;
    OwnKeysMarker marker_;
    std::shared_ptr<LentKeys> lent_;
    std::shared_ptr<Holding> holding_;
    X11Display::HandlerId handler_ = 0;
    bool released_ = false;
};

// A hold started within another: the other one keeps the keys until its end.
class WithinAnotherHold final : public KeyHold {
public:
    common::Status release(std::vector<HeldKey>) override { return {}; }
};

} // namespace

common::Result<std::unique_ptr<KeyHold>> hold_user_keys(std::shared_ptr<X11Display> display, OwnKeysMarker marker,
                                                        std::shared_ptr<LentKeys> lent, std::uint64_t hold) {
    auto holding = std::make_shared<Holding>();
    const auto handler = display->add_event_handler([holding](Display* d, XEvent& e) {
        if (t_holding == holding && is_held_key_event(e, holding->xi_opcode)) keep(d, e, *holding);
    });
    auto started = display->run([holding, marker, hold, disp = display.get()](Display* d) -> common::Result<bool> {
        if (t_holding) return false; // another hold is in force: it keeps the keys
        int event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(d, "XInputExtension", &holding->xi_opcode, &event, &error) ||
            XIQueryVersion(d, &major, &minor) != Success)
            return common::err("X Input extension 2 is not available");
        holding->xtest_opcode = xtest_opcode(d);
        holding->keyboards = ServerKeyboards::query(d);
        auto every = holding->keyboards.users;
        if (holding->keyboards.xtest) every.push_back(holding->keyboards.xtest);
        for (unsigned device : every) {
            if (!grab_device(d, holding->xi_opcode, int(device))) {
                common::log::warn(kLogTarget, "Keyboard {} could not be held", device);
                continue;
            }
            holding->devices.push_back(int(device));
            if (device == holding->keyboards.xtest) holding->xtest_device = int(device);
        }
        t_holding = holding;
        ErrorTrap trap(d);
        XGrabServer(d);
        // After the grabs: every key the server gave a window comes before this mark.
        marker.mark_hold(d, hold);
        const auto up = keys_let_go_for_a_hold(keyboard_snapshot(d).keys, disp->keymap());
        send_own_keys(d, marker, holding->xtest_opcode, up);
        XUngrabServer(d);
        trap.sync();
        return true;
    });
    if (!started || !*started) display->remove_event_handler(handler);
    // A start that began before its caller stopped waiting still ends, with the keyboards grabbed
    // and no hold to let them go: they are let go after it.
    if (!started) display->post([holding](Display* d) { let_go(d, holding); });
    if (!started) return common::err(started.error());
    if (!*started) return std::unique_ptr<KeyHold>(std::make_unique<WithinAnotherHold>());
    return std::unique_ptr<KeyHold>(
        std::make_unique<X11KeyHold>(std::move(display), marker, std::move(lent), holding, handler));
}

void own_keys_begin(Display* display) {
    if (t_holding && t_holding->xtest_device) ungrab_device(display, t_holding->xi_opcode, t_holding->xtest_device);
}

void own_keys_end(Display* display) {
    if (!t_holding || !t_holding->xtest_device) return;
    if (!grab_device(display, t_holding->xi_opcode, t_holding->xtest_device)) {
        common::log::warn(kLogTarget, "The XTEST keyboard could not be held again after the program's keys");
        t_holding->xtest_device = 0;
    }
}

void send_own_keys(Display* display, const OwnKeysMarker& marker, int xtest_opcode, std::span<const HeldKey> keys) {
    if (keys.empty()) return;
    marker.mark(display, true);
    own_keys_begin(display);
    for (const auto& k : keys) xtest_key(display, xtest_opcode, k.keycode, k.pressed);
    own_keys_end(display);
    marker.mark(display, false);
}

std::vector<HeldKey> keys_let_go_for_a_hold(const KeyBits& down, const Keymap& map) {
    std::vector<HeldKey> out;
    for (unsigned code = 8; code < 256; ++code)
        if (key_down(down, code) && !is_held_modifier(map.keysym(code, 0))) out.push_back({std::uint16_t(code), false});
    return out;
}

namespace {

// The keys pressed and not released after, in the order pressed: of the user's own keyboards, and
// through XTEST.
struct LeftDown {
    std::vector<unsigned> users, injected;
};
LeftDown keys_left_down(const std::vector<HeldKey>& keys) {
    LeftDown out;
    for (const auto& k : keys) {
        std::erase(out.users, unsigned(k.keycode));
        std::erase(out.injected, unsigned(k.keycode));
        if (k.pressed) (k.injected ? out.injected : out.users).push_back(k.keycode);
    }
    return out;
}

} // namespace

std::set<unsigned> keys_a_hold_keeps_on_xtest(Display* display) {
    if (!t_holding) return {};
    keep_queued(display, *t_holding);
    const auto down = keys_left_down(t_holding->kept).injected;
    return {down.begin(), down.end()};
}

HeldKeysPlan plan_held_keys(std::vector<HeldKey> keys, const std::function<bool(unsigned keycode)>& user_holds,
                            const std::function<bool(unsigned keycode)>& xtest_holds) {
    const auto [left_down, injected_down] = keys_left_down(keys);
    HeldKeysPlan plan;
    for (unsigned code : injected_down)
        if (xtest_holds(code)) plan.keys.push_back({std::uint16_t(code), false, true});
    plan.keys.insert(plan.keys.end(), keys.begin(), keys.end());
    for (unsigned code : left_down) {
        if (user_holds(code)) plan.lent.push_back(code);
        else plan.keys.push_back({std::uint16_t(code), false});
    }
    return plan;
}

} // namespace corvane::platform::x11
