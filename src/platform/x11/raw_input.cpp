#include "platform/x11/raw_input.h"

#include "common/log.h"
#include "common/thread_name.h"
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
#include <set>
#include <thread>

namespace corvane::platform::x11 {
namespace {
static constexpr std::string_view kLogTarget = "corvane_app_lib::platform::x11::raw_input";
constexpr std::string_view kThreadName = "corvane-x11-raw";

PressedKeys query_pressed_keys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    PressedKeys down;
    for (unsigned kc = 0; kc < 256; ++kc)
        if (keys[kc / 8] & (1 << (kc % 8))) down.set(kc);
    return down;
}

void select_raw_events(Display* display) {
    unsigned char master_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(master_bits, XI_RawKeyPress);
    XISetMask(master_bits, XI_RawKeyRelease);
    XISetMask(master_bits, XI_RawButtonPress);
    unsigned char all_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(all_bits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof master_bits, master_bits},
                            {XIAllDevices, sizeof all_bits, all_bits}};
    XISelectEvents(display, DefaultRootWindow(display), masks, 2);
}

} // namespace

struct RawInputSource::Impl {
    Display* display = nullptr;
    int xi_opcode = 0;
    int xkb_event_base = -1;
    std::unique_ptr<ConnectionWaiter> waiter;
    std::thread thread;
    std::atomic<std::thread::id> thread_id{};
    std::atomic<bool> stopping{false};

    mutable std::mutex state_mu; // keymap, pressed, synthetic_pressed, xtest
    Keymap keymap;
    PressedKeys pressed;           // the user's keys (every device but the program's synthetic one)
    PressedKeys synthetic_pressed; // the keys of the synthetic device
    XTestDevices xtest;

    std::mutex subs_mu;
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> subs;
    std::uint64_t next_id = 1;
    std::mutex dispatch_mu; // held while subscribers run; lock order: dispatch_mu, then subs_mu

    void loop();
    void handle(XEvent& event);
    void on_key(const XIRawEvent& raw, bool press);
    void on_button(const XIRawEvent& raw);
    void dispatch(const RawInputEvent& event, const PressedKeys& down);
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
    impl->pressed = query_pressed_keys(display);
    XSync(display, False);
    std::shared_ptr<RawInputSource> self(new RawInputSource(std::move(impl)));
    self->self_ = self;
    self->impl_->thread = std::thread([impl = self->impl_.get()] { impl->loop(); });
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
    common::set_current_thread_name(kThreadName);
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

void RawInputSource::Impl::handle(XEvent& event) {
    if (is_mapping_change(event, xkb_event_base)) {
        Keymap fresh = Keymap::load(display);
        std::lock_guard lock(state_mu);
        keymap = std::move(fresh);
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode) return;
    if (!XGetEventData(display, &event.xcookie)) return;
    switch (event.xcookie.evtype) {
    case XI_RawKeyPress: on_key(*static_cast<XIRawEvent*>(event.xcookie.data), true); break;
    case XI_RawKeyRelease: on_key(*static_cast<XIRawEvent*>(event.xcookie.data), false); break;
    case XI_RawButtonPress: on_button(*static_cast<XIRawEvent*>(event.xcookie.data)); break;
    case XI_HierarchyChanged: {
        auto devices = XTestDevices::query(display);
        std::lock_guard lock(state_mu);
        xtest = devices;
        break;
    }
    default: break;
    }
    XFreeEventData(display, &event.xcookie);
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
