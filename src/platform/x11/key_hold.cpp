#include "platform/x11/key_hold.h"

#include "common/log.h"
#include "platform/x11/connection.h"
#include "platform/x11/display.h"
#include "platform/x11/xtest_device.h"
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

namespace corvane::platform::x11 {
namespace {

// A hold in force on the display thread's connection, and the keys it has taken.
struct Holding {
    int xi_opcode = 0;
    int xtest_opcode = 0;
    int xtest_device = 0;        // the XTEST keyboard (0: none grabbed)
    std::vector<int> devices;    // every keyboard grabbed, the XTEST one among them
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
        h.kept.push_back(HeldKey{static_cast<std::uint16_t>(ev->detail), e.xcookie.evtype == XI_KeyPress});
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

// The slave keyboards attached to a master: their keys reach the windows.
std::vector<int> attached_keyboards(Display* d) {
    std::vector<int> out;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard) out.push_back(devices[i].deviceid);
    if (devices) XIFreeDeviceInfo(devices);
    return out;
}

class X11KeyHold final : public KeyHold {
public:
    X11KeyHold(std::shared_ptr<X11Display> display, OwnKeysMarker marker, std::shared_ptr<Holding> holding,
               X11Display::HandlerId handler)
        : display_(std::move(display)), marker_(marker), holding_(std::move(holding)), handler_(handler) {}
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
                                              marker = marker_, first = std::move(first)](Display* d) {
            release_on_display(d, *display, handler, holding, marker, first);
        });
        if (!sent) return common::err(fmt::format("The held keys were not sent in time: {}", sent.error()));
        return {};
    }

private:
    static void release_on_display(Display* d, X11Display& display, X11Display::HandlerId handler,
                                   const std::shared_ptr<Holding>& holding, const OwnKeysMarker& marker,
                                   const std::vector<HeldKey>& first) {
        send_held_keys(d, holding, marker, first);
        display.remove_event_handler(handler);
    }

    // The kept keys after `first`, and the keyboards let go.
    static void send_held_keys(Display* d, const std::shared_ptr<Holding>& holding, const OwnKeysMarker& marker,
                               const std::vector<HeldKey>& first) {
        // The keys taken so far, then the rest of them once the keyboards are let go: a key of
        // a keyboard the server reads itself can still come in before the grab below.
        XSync(d, False);
        keep_queued(d, *holding);
        t_holding.reset();
        ErrorTrap trap(d);
        XGrabServer(d);
        for (int device : holding->devices) ungrab_device(d, holding->xi_opcode, device);
        marker.mark(d, true);
        for (const auto& k : first) xtest_key(d, holding->xtest_opcode, k.keycode, k.pressed);
        for (const auto& k : holding->kept) xtest_key(d, holding->xtest_opcode, k.keycode, k.pressed);
        marker.mark(d, false);
        XUngrabServer(d);
        trap.sync();
        std::vector<HeldKey> late;
        const auto before = holding->kept.size();
        keep_queued(d, *holding);
        late.assign(holding->kept.begin() + std::ptrdiff_t(before), holding->kept.end());
        if (late.empty()) return;
        XGrabServer(d);
        marker.mark(d, true);
        for (const auto& k : late) xtest_key(d, holding->xtest_opcode, k.keycode, k.pressed);
        marker.mark(d, false);
        XUngrabServer(d);
        trap.sync();
    }

    std::shared_ptr<X11Display> display_;
    OwnKeysMarker marker_;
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
                                                        std::uint64_t hold) {
    auto holding = std::make_shared<Holding>();
    const auto handler = display->add_event_handler([holding](Display* d, XEvent& e) {
        if (t_holding == holding && is_held_key_event(e, holding->xi_opcode)) keep(d, e, *holding);
    });
    auto started = display->run([holding, marker, hold](Display* d) -> common::Result<bool> {
        if (t_holding) return false; // another hold is in force: it keeps the keys
        int event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(d, "XInputExtension", &holding->xi_opcode, &event, &error) ||
            XIQueryVersion(d, &major, &minor) != Success)
            return common::err("X Input extension 2 is not available");
        holding->xtest_opcode = xtest_opcode(d);
        const int xtest = XTestDevices::query(d).keyboard();
        for (int device : attached_keyboards(d)) {
            if (!grab_device(d, holding->xi_opcode, device)) {
                common::log::warn(kLogTarget, "Keyboard {} could not be held", device);
                continue;
            }
            holding->devices.push_back(device);
            if (device == xtest) holding->xtest_device = device;
        }
        t_holding = holding;
        // After the grabs: every key the server gave a window comes before this mark.
        marker.mark_hold(d, hold);
        XSync(d, False);
        return true;
    });
    if (!started || !*started) display->remove_event_handler(handler);
    // A start that began before its caller stopped waiting still ends, with the keyboards grabbed
    // and no hold to let them go: they are let go after it.
    if (!started) display->post([holding](Display* d) { let_go(d, holding); });
    if (!started) return common::err(started.error());
    if (!*started) return std::unique_ptr<KeyHold>(std::make_unique<WithinAnotherHold>());
    return std::unique_ptr<KeyHold>(std::make_unique<X11KeyHold>(std::move(display), marker, holding, handler));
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

} // namespace corvane::platform::x11
