#include "platform/x11/raw_input.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"
#include "platform/x11/xtest_device.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace corvane::platform::x11 {
namespace {
constexpr std::string_view kThreadName = "corvane-x11-raw";

PressedKeys query_pressed_keys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    PressedKeys down;
    for (unsigned kc = 0; kc < 256; ++kc)
        if (keys[kc / 8] & (1 << (kc % 8))) down.set(kc);
    return down;
}

// The raw events of every device: those of the slave devices are the ones read (handle_raw). A
// master's raw events wait while a grab freezes it (a key grab that fires freezes the keyboard
// until its client lets go), and would then come after the marks of the piece they belong to; a
// slave's come as the server makes them.
void select_raw_events(Display* display) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
}

// The slave devices attached to a master: their input reaches the applications.
std::set<int> attached_slaves(Display* display) {
    std::set<int> out;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard || devices[i].use == XISlavePointer) out.insert(devices[i].deviceid);
    if (devices) XIFreeDeviceInfo(devices);
    return out;
}

// The window the marks of the program's own keys are sent to: an input-only window nobody sees,
// whose client messages come to this connection alone.
Window create_mark_window(Display* display) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    return XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                         CWOverrideRedirect, &attrs);
}

} // namespace

namespace {
constexpr long kMarkEnd = 0, kMarkBegin = 1, kMarkHold = 2;
} // namespace

void OwnKeysMarker::send(Display* display, long kind, long detail) const {
    if (!window_) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window_);
    e.xclient.message_type = None;
    e.xclient.format = 32;
    e.xclient.data.l[0] = kind;
    e.xclient.data.l[1] = secret_[0];
    e.xclient.data.l[2] = secret_[1];
    e.xclient.data.l[3] = detail;
    XSendEvent(display, Window(window_), False, NoEventMask, &e);
}

void OwnKeysMarker::mark(Display* display, bool begin) const { send(display, begin ? kMarkBegin : kMarkEnd, 0); }

void OwnKeysMarker::mark_hold(Display* display, std::uint64_t hold) const { send(display, kMarkHold, long(hold)); }

struct RawInputSource::Impl {
    Display* display = nullptr;
    int xi_opcode = 0;
    int xkb_event_base = -1;
    std::unique_ptr<ConnectionWaiter> waiter;
    std::thread thread;
    std::atomic<std::thread::id> thread_id{};
    std::atomic<bool> stopping{false};

    mutable std::mutex state_mu; // keymap, pressed, synthetic_pressed, xtest, slaves
    Keymap keymap;
    PressedKeys pressed;           // the keys of every device but the XTEST one
    PressedKeys synthetic_pressed; // the keys of the XTEST device
    XTestDevices xtest;
    std::set<int> slaves; // the attached slave devices, whose raw events are read

    // The marks of the program's own keys (OwnKeysMarker); `in_own_piece` is read and written on
    // the reading thread only.
    Window mark_window = None;
    long mark_secret[2] = {0, 0};
    bool in_own_piece = false;

    std::mutex subs_mu;
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> subs;
    std::uint64_t next_id = 1;
    std::mutex dispatch_mu; // held while subscribers run; lock order: dispatch_mu, then subs_mu

    void loop();
    void handle(XEvent& event);
    bool is_own_keys_mark(const XEvent& event) const;
    bool from_attached_slave(const XIRawEvent& raw);
    void on_key(const XIRawEvent& raw, bool press);
    void on_button(const XIRawEvent& raw);
    void dispatch(const RawInputEvent& event, const PressedKeys& down);
    PressedKeys pressed_keys_now() const {
        std::lock_guard lock(state_mu);
        return pressed | synthetic_pressed;
    }
};

common::Result<std::shared_ptr<RawInputSource>> RawInputSource::open(RawInputOptions options) {
    auto opened = open_connection(options.display_name);
    if (!opened) return common::err(opened.error());
    Display* display = *opened;
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    int event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &impl->xi_opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        close_connection(display);
        return common::err("X Input extension 2.2 is not available");
    }
    impl->waiter = std::make_unique<ConnectionWaiter>(display);
    if (!impl->waiter->valid()) {
        close_connection(display);
        return common::err("Failed to open the raw input source: no wake-up descriptor");
    }
    select_raw_events(display);
    impl->xkb_event_base = watch_mapping_changes(display);
    impl->keymap = Keymap::load(display);
    impl->xtest = XTestDevices::query(display);
    impl->slaves = attached_slaves(display);
    impl->pressed = query_pressed_keys(display);
    impl->mark_window = create_mark_window(display);
    std::random_device random;
    for (long& part : impl->mark_secret) part = long(random() & 0x7FFFFFFF);
    XSync(display, False);
    std::shared_ptr<RawInputSource> self(new RawInputSource(std::move(impl)));
    self->self_ = self;
    self->impl_->thread =
        common::spawn_named(std::string(kThreadName), kLogTarget, [impl = self->impl_.get()] { impl->loop(); });
    return self;
}

RawInputSource::RawInputSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RawInputSource::~RawInputSource() {
    impl_->stopping = true;
    impl_->waiter->wake();
    if (impl_->thread.joinable()) {
        if (impl_->thread_id.load() == std::this_thread::get_id()) {
            common::log::error(kLogTarget, "raw input source released on its own thread; connection left open");
            impl_->thread.detach();
            (void)impl_.release();
            return;
        }
        impl_->thread.join();
    }
    impl_->waiter.reset();
    close_connection(impl_->display);
}

RawInputSource::Subscription RawInputSource::subscribe(Subscriber subscriber) {
    std::lock_guard lock(impl_->subs_mu);
    const std::uint64_t id = impl_->next_id++;
    impl_->subs.emplace(id, std::make_shared<Subscriber>(std::move(subscriber)));
    return Subscription(self_, id);
}

void RawInputSource::unsubscribe(std::uint64_t id) {
    const bool on_reader = impl_->thread_id.load() == std::this_thread::get_id();
    std::unique_lock<std::mutex> barrier;
    if (!on_reader) barrier = std::unique_lock(impl_->dispatch_mu);
    std::lock_guard lock(impl_->subs_mu);
    impl_->subs.erase(id);
}

OwnKeysMarker RawInputSource::own_keys_marker() const {
    OwnKeysMarker marker;
    marker.window_ = impl_->mark_window;
    marker.secret_[0] = impl_->mark_secret[0];
    marker.secret_[1] = impl_->mark_secret[1];
    return marker;
}

PressedKeys RawInputSource::pressed_keys() const {
    std::lock_guard lock(impl_->state_mu);
    return impl_->pressed | impl_->synthetic_pressed;
}

std::uint16_t RawInputSource::vk_for_keycode(unsigned keycode) const {
    std::lock_guard lock(impl_->state_mu);
    return impl_->keymap.vk_for_keycode(keycode);
}

RawInputSource::Subscription::Subscription(Subscription&& o) noexcept
    : owner_(std::move(o.owner_)), id_(std::exchange(o.id_, 0)) {}

RawInputSource::Subscription& RawInputSource::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        reset();
        owner_ = std::move(o.owner_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

void RawInputSource::Subscription::reset() {
    if (auto owner = owner_.lock(); owner && id_) owner->unsubscribe(id_);
    owner_.reset();
    id_ = 0;
}

void RawInputSource::Impl::loop() {
    thread_id.store(std::this_thread::get_id());
    while (!stopping.load()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            try {
                handle(event);
            } catch (const std::exception& e) {
                common::log::error(kLogTarget, "raw input event failed: {}", e.what());
            }
        }
        if (stopping.load()) break;
        if (!waiter->wait()) break;
    }
}

bool RawInputSource::Impl::is_own_keys_mark(const XEvent& event) const {
    return event.type == ClientMessage && event.xclient.window == mark_window && event.xclient.format == 32 &&
           event.xclient.data.l[1] == mark_secret[0] && event.xclient.data.l[2] == mark_secret[1];
}

void RawInputSource::Impl::handle(XEvent& event) {
    if (is_own_keys_mark(event)) {
        if (event.xclient.data.l[0] == kMarkHold) {
            RawInputEvent mark;
            mark.kind = RawInputEvent::Kind::HoldMark;
            mark.hold = std::uint64_t(event.xclient.data.l[3]);
            dispatch(mark, pressed_keys_now());
            return;
        }
        in_own_piece = event.xclient.data.l[0] == kMarkBegin;
        return;
    }
    if (is_mapping_change(event, xkb_event_base)) {
        Keymap fresh = Keymap::load(display);
        std::lock_guard lock(state_mu);
        keymap = std::move(fresh);
        return;
    }
    if (auto group = group_change(event, xkb_event_base)) {
        std::lock_guard lock(state_mu);
        keymap.set_group(*group);
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode) return;
    if (!XGetEventData(display, &event.xcookie)) return;
    auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
    switch (event.xcookie.evtype) {
    case XI_RawKeyPress:
        if (from_attached_slave(*raw)) on_key(*raw, true);
        break;
    case XI_RawKeyRelease:
        if (from_attached_slave(*raw)) on_key(*raw, false);
        break;
    case XI_RawButtonPress:
        if (from_attached_slave(*raw)) on_button(*raw);
        break;
    case XI_HierarchyChanged: {
        auto devices = XTestDevices::query(display);
        auto attached = attached_slaves(display);
        std::lock_guard lock(state_mu);
        xtest = devices;
        slaves = std::move(attached);
        break;
    }
    default: break;
    }
    XFreeEventData(display, &event.xcookie);
}

// A slave's own raw event (not its master's copy of it) from a device that feeds a master.
bool RawInputSource::Impl::from_attached_slave(const XIRawEvent& raw) {
    if (raw.deviceid != raw.sourceid) return false;
    std::lock_guard lock(state_mu);
    return slaves.count(raw.deviceid) > 0;
}

void RawInputSource::Impl::on_key(const XIRawEvent& raw, bool press) {
    RawInputEvent ev;
    ev.kind = RawInputEvent::Kind::Key;
    ev.code = static_cast<unsigned>(raw.detail) & 0xFF;
    ev.pressed = press;
    ev.source_device = raw.sourceid;
    ev.time = raw.time;
    PressedKeys down;
    {
        std::lock_guard lock(state_mu);
        ev.injected = xtest.is_synthetic_source(raw.sourceid);
        ev.own = ev.injected && in_own_piece;
        // Each origin keeps its own account: a synthetic release of a key the user holds leaves
        // the user's key down.
        PressedKeys& keys = ev.injected ? synthetic_pressed : pressed;
        const bool was_down = keys.test(ev.code);
        if (press) {
            ev.repeat = was_down;
            keys.set(ev.code);
        } else {
            if (!was_down) return; // a second release of the same key
            keys.reset(ev.code);
        }
        ev.vk = keymap.vk_for_keycode(ev.code);
        down = pressed | synthetic_pressed;
    }
    dispatch(ev, down);
}

void RawInputSource::Impl::on_button(const XIRawEvent& raw) {
    RawInputEvent ev;
    ev.kind = RawInputEvent::Kind::Button;
    ev.code = static_cast<unsigned>(raw.detail);
    ev.pressed = true;
    ev.source_device = raw.sourceid;
    ev.time = raw.time;
    PressedKeys down;
    {
        std::lock_guard lock(state_mu);
        ev.injected = xtest.is_synthetic_source(raw.sourceid);
        down = pressed | synthetic_pressed;
    }
    dispatch(ev, down);
}

void RawInputSource::Impl::dispatch(const RawInputEvent& event, const PressedKeys& down) {
    std::lock_guard barrier(dispatch_mu);
    std::vector<std::shared_ptr<Subscriber>> list;
    {
        std::lock_guard lock(subs_mu);
        for (auto& [id, s] : subs) list.push_back(s);
    }
    for (auto& s : list) {
        try {
            (*s)(event, down);
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "raw input subscriber failed: {}", e.what());
        }
    }
}

} // namespace corvane::platform::x11
