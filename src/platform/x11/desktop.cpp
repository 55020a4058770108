#include "platform/x11/desktop.h"

#include "platform/x11/key_hold.h"
#include "platform/x11/lent_keys.h"

#include "common/log.h"
#include "platform/atspi_automation.h"
#include "platform/input_method.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"
#include "platform/x11/session.h"
#include "platform/x11/window_tree.h"
#include "platform/x11/xcb_reply.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>
// xcb's XKB header names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace corvane::platform::x11 {
namespace {

// ---- windows ----------------------------------------------------------------------------------------

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

bool exists(Display* d, Window w) {
    if (w == None) return false;
    ErrorTrap trap(d);
    XWindowAttributes attrs;
    const bool ok = XGetWindowAttributes(d, w, &attrs) != 0;
    return trap.sync() == 0 && ok;
}

// The window a property of type WINDOW names; none when it is unset or of another type.
std::optional<xcb_window_t> named_window(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    const auto r = answer(xcb_get_property_reply, c, cookie);
    if (!r.reply || r.reply->type != XCB_ATOM_WINDOW || r.reply->format != 32 || xcb_get_property_value_length(r.reply) != 4)
        return std::nullopt;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.reply));
}

// What the root window says of the window manager: whether one that keeps _NET_ACTIVE_WINDOW runs
// (the window its _NET_SUPPORTING_WM_CHECK names exists) and the window it keeps there. Both
// properties are asked in one round trip, then the check window in a second (through the
// connection's XCB side, whose errors need no XSync).
struct ManagerView {
    bool runs = false;
    Window active = None;
};
ManagerView window_manager_view(Display* d) {
    xcb_connection_t* c = XGetXCBConnection(d);
    const Window root = DefaultRootWindow(d);
    const Atom check_name = atom(d, "_NET_SUPPORTING_WM_CHECK"), active_name = atom(d, "_NET_ACTIVE_WINDOW");
    const auto check_asked = xcb_get_property(c, 0, xcb_window_t(root), check_name, XCB_ATOM_WINDOW, 0, 1);
    const auto active_asked = xcb_get_property(c, 0, xcb_window_t(root), active_name, XCB_ATOM_WINDOW, 0, 1);
    ManagerView out;
    const auto check = named_window(c, check_asked);
    if (const auto active = named_window(c, active_asked)) out.active = *active;
    if (check && *check != XCB_WINDOW_NONE)
        out.runs = answer(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, *check)).reply != nullptr;
    return out;
}

bool window_manager_runs(Display* d) { return window_manager_view(d).runs; }

Window top_level(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    ErrorTrap trap(d);
    while (w != None && w != root) {
        const Window parent = parent_window(d, w);
        if (parent == None) return None;
        if (parent == root) return w;
        w = parent;
    }
    return None;
}

WindowId foreground(Display* d) {
    if (const auto wm = window_manager_view(d); wm.runs && wm.active != None) return wm.active;
    return top_level(d, input_focus(d));
}

// The WM_CLASS of the window or of its nearest ancestor below the root that has one.
std::optional<WindowClass> class_of(Display* d, Window w) {
    std::optional<WindowClass> found;
    ErrorTrap trap(d);
    first_ancestor(d, w, DefaultRootWindow(d), [&](Window a) {
        XClassHint hint{};
        if (!XGetClassHint(d, a, &hint)) return false;
        found = WindowClass{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return true;
    });
    if (trap.sync()) return std::nullopt;
    return found;
}

// A server timestamp, from a property change on a window of our own on this connection (made on
// first use and kept in `helper`).
Time server_time(Display* d, Window& helper) {
    if (helper == None) {
        helper = XCreateSimpleWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, 0);
        XSelectInput(d, helper, PropertyChangeMask);
    }
    const Atom a = atom(d, "_VEMTRA_TIME");
    XChangeProperty(d, helper, a, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(d, False);
    XEvent e;
    XWindowEvent(d, helper, PropertyChangeMask, &e);
    return e.xproperty.time;
}

void activate(Display* d, Window w, Window& stamp_window) {
    const Window root = DefaultRootWindow(d);
    if (window_manager_runs(d)) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // a pager: the request comes from the user
        e.xclient.data.l[1] = static_cast<long>(server_time(d, stamp_window));
        e.xclient.data.l[2] = static_cast<long>(foreground(d));
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XRaiseWindow(d, w);
    } else {
        XRaiseWindow(d, w);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
    }
    XSync(d, False);
}

class X11Focus final : public Focus {
public:
    X11Focus(std::shared_ptr<X11Display> d, std::shared_ptr<common::Clock> clock)
        : d_(std::move(d)), clock_(clock ? std::move(clock) : common::real_clock()) {
        handler_ = d_->add_event_handler([active = active_](Display* d, XEvent& e) {
            if (e.type != PropertyNotify || e.xproperty.window != DefaultRootWindow(d) ||
                e.xproperty.atom != atom(d, "_NET_ACTIVE_WINDOW"))
                return;
            const WindowId now = foreground(d);
            {
                std::lock_guard l(active->mu);
                active->window = now;
            }
            active->cv.notify_all();
        });
    }
    ~X11Focus() override {
        d_->remove_event_handler(handler_);
        d_->post([stamp = stamp_window_](Display* d) {
            if (*stamp == None) return;
            ErrorTrap trap(d);
            XDestroyWindow(d, *stamp);
            trap.sync();
        });
    }
    WindowId foreground_window() override { return d_->run([](Display* d) { return foreground(d); }).value_or(0); }
    std::optional<WindowId> focus_window() override {
        auto w = d_->run([](Display* d) { return WindowId(input_focus(d)); });
        if (!w) return std::nullopt;
        return *w;
    }
    bool is_window(WindowId w) override {
        return d_->run([w](Display* d) { return exists(d, Window(w)); }).value_or(false);
    }
    std::optional<WindowClass> window_class(WindowId w) override {
        if (w == 0) return std::nullopt;
        return d_->run([w](Display* d) { return class_of(d, Window(w)); }).value_or(std::nullopt);
    }
    bool force_foreground_window(WindowId w) override {
        auto sent = d_->run([w, stamp = stamp_window_, active = active_](Display* d) -> std::optional<WindowId> {
            if (!exists(d, Window(w))) return std::nullopt;
            watch_active_window(d);
            ErrorTrap trap(d);
            activate(d, Window(w), *stamp);
            if (trap.sync() != 0) return std::nullopt;
            const WindowId now = foreground(d);
            std::lock_guard l(active->mu);
            active->window = now;
            return now;
        });
        if (!sent || !*sent) return false;
        // The window manager acts on the request in its own time: its change of the active window
        // comes as an event.
        std::unique_lock l(active_->mu);
        return clock_->wait_for(active_->cv, l, kRaiseLimit, [&] { return active_->window == w; });
    }

private:
    // How long a raise waits for the window manager to make the window the active one.
    static constexpr std::chrono::seconds kRaiseLimit{1};

    // The foreground window as last seen: after a raise request, and at each change of the root's
    // _NET_ACTIVE_WINDOW (from the display thread's event handler to the raising thread).
    struct ActiveWindow {
        std::mutex mu;
        std::condition_variable cv;
        WindowId window = 0; // guarded by mu
    };

    // Has the root window's property changes (_NET_ACTIVE_WINDOW) come to this connection, keeping
    // what the connection already asks of the root.
    static void watch_active_window(Display* d) {
        const Window root = DefaultRootWindow(d);
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, root, &attrs) && !(attrs.your_event_mask & PropertyChangeMask))
            XSelectInput(d, root, attrs.your_event_mask | PropertyChangeMask);
    }

    std::shared_ptr<X11Display> d_;
    std::shared_ptr<common::Clock> clock_; // paces the wait for the window manager
    std::shared_ptr<ActiveWindow> active_ = std::make_shared<ActiveWindow>();
    X11Display::HandlerId handler_ = 0;
    // The window whose property changes give server timestamps on this connection (None until the
    // first raise); read and written by jobs on the display thread only, which may outlive a wait.
    std::shared_ptr<Window> stamp_window_ = std::make_shared<Window>(None);
};

class X11Modifiers final : public Modifiers {
public:
    explicit X11Modifiers(std::shared_ptr<X11Display> d) : d_(std::move(d)) {}
    bool is_down(std::uint16_t vk) override {
        auto display = d_;
        return d_->run([vk, display](Display* d) {
                     char keys[32] = {};
                     XQueryKeymap(d, keys);
                     std::vector<std::uint16_t> sides{vk};
                     if (vk == 0x10) sides = {0xA0, 0xA1};
                     if (vk == 0x11) sides = {0xA2, 0xA3};
                     if (vk == 0x12) sides = {0xA4, 0xA5};
                     for (auto side : sides)
                         if (auto code = display->keymap().keycode_for_vk(side); code && *code < 256)
                             if (keys[*code / 8] & (1 << (*code % 8))) return true;
                     return false;
                 })
            .value_or(false);
    }

private:
    std::shared_ptr<X11Display> d_;
};

// ---- raw input ------------------------------------------------------------------------------------

class X11RawSubscription final : public RawSubscription {
public:
    explicit X11RawSubscription(RawInputSource::Subscription s) : s_(std::move(s)) {}
    bool buttons() const override { return true; }

private:
    RawInputSource::Subscription s_;
};

class X11RawInput final : public RawInput {
public:
    explicit X11RawInput(std::shared_ptr<RawInputSource> source) : source_(std::move(source)) {}
    common::Result<std::unique_ptr<RawSubscription>> subscribe(std::function<void(const RawRecord&)> fn) override {
        auto sub = source_->subscribe([fn = std::move(fn)](const RawInputEvent& e, const PressedKeys&) {
            if (e.kind == RawInputEvent::Kind::Button) {
                fn(RawButtonRecord{static_cast<std::uint8_t>(e.code), e.pressed});
                return;
            }
            if (e.kind == RawInputEvent::Kind::HoldMark) {
                fn(RawHoldMark{e.hold});
                return;
            }
            fn(RawKeyRecord{e.vk, static_cast<std::uint16_t>(e.code), e.pressed, e.injected, e.own});
        });
        return std::unique_ptr<RawSubscription>(std::make_unique<X11RawSubscription>(std::move(sub)));
    }

private:
    std::shared_ptr<RawInputSource> source_;
};

// ---- key translation ---------------------------------------------------------------------------------

class XkbTranslator final : public KeyTranslator {
public:
    ~XkbTranslator() override {
        if (state_) xkb_state_unref(state_);
        if (keymap_) xkb_keymap_unref(keymap_);
        if (ctx_) xkb_context_unref(ctx_);
        if (conn_) xcb_disconnect(conn_);
    }

    common::Status open(const std::string& display_name) {
        conn_ = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
        if (!conn_ || xcb_connection_has_error(conn_)) return common::err("Failed to open the keyboard connection");
        if (!xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &event_base_, nullptr))
            return common::err("The X server has no XKB");
        device_ = xkb_x11_get_core_keyboard_device_id(conn_);
        ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!ctx_ || device_ < 0) return common::err("Failed to read the keyboard description");
        const auto events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(conn_, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0, 0, nullptr);
        xcb_flush(conn_);
        return load();
    }

    std::optional<char32_t> translate(std::uint16_t vk, std::uint16_t keycode, const KeyStates& s) override {
        (void)vk;
        std::lock_guard l(mu_);
        if (keymap_changed() && !load()) return std::nullopt;
        if (!state_) return std::nullopt;
        xkb_state_update_mask(state_, modifier_mask(s), 0, locked_mask(s), 0, 0, current_group());
        const auto c = xkb_state_key_get_utf32(state_, keycode);
        if (c == 0) return std::nullopt;
        return char32_t(c);
    }

private:
    common::Status load() {
        auto* keymap = xkb_x11_keymap_new_from_device(ctx_, conn_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return common::err("Failed to read the keyboard description");
        if (state_) xkb_state_unref(state_);
        if (keymap_) xkb_keymap_unref(keymap_);
        keymap_ = keymap;
        state_ = xkb_state_new(keymap_);
        return {};
    }

    bool keymap_changed() {
        bool changed = false;
        while (auto* e = xcb_poll_for_event(conn_)) {
            if (e->response_type == event_base_) changed = true;
            free(e);
        }
        return changed;
    }

    xkb_layout_index_t current_group() {
        auto cookie = xcb_xkb_get_state(conn_, XCB_XKB_ID_USE_CORE_KBD);
        auto* reply = xcb_xkb_get_state_reply(conn_, cookie, nullptr);
        if (!reply) return 0;
        const auto group = reply->group;
        free(reply);
        return group;
    }

    xkb_mod_mask_t mod(const char* name) const {
        const auto i = xkb_keymap_mod_get_index(keymap_, name);
        return i == XKB_MOD_INVALID ? 0 : (1u << i);
    }
    static bool held(const KeyStates& s, std::uint16_t k) { return s[k] & 0x80; }
    xkb_mod_mask_t modifier_mask(const KeyStates& s) const {
        xkb_mod_mask_t m = 0;
        if (held(s, 0x10) || held(s, 0xA0) || held(s, 0xA1)) m |= mod(XKB_MOD_NAME_SHIFT);
        if (held(s, 0x11) || held(s, 0xA2) || held(s, 0xA3)) m |= mod(XKB_MOD_NAME_CTRL);
        if (held(s, 0xA4) || (held(s, 0x12) && !held(s, 0xA5))) m |= mod(XKB_MOD_NAME_ALT);
        if (held(s, 0xA5)) m |= mod("Mod5"); // the right Alt key is the third-level key on X layouts
        return m;
    }
    xkb_mod_mask_t locked_mask(const KeyStates& s) const {
        xkb_mod_mask_t m = 0;
        if (s[0x14] & 1) m |= mod(XKB_MOD_NAME_CAPS);
        if (s[0x90] & 1) m |= mod(XKB_MOD_NAME_NUM);
        return m;
    }

    std::mutex mu_;
    xcb_connection_t* conn_ = nullptr;
    std::uint8_t event_base_ = 0;
    std::int32_t device_ = -1;
    xkb_context* ctx_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

} // namespace

std::shared_ptr<Focus> make_focus(std::shared_ptr<X11Display> display, std::shared_ptr<common::Clock> clock) {
    return std::make_shared<X11Focus>(std::move(display), std::move(clock));
}
std::shared_ptr<Modifiers> make_modifiers(std::shared_ptr<X11Display> display) {
    return std::make_shared<X11Modifiers>(std::move(display));
}
std::shared_ptr<RawInput> make_raw_input(std::shared_ptr<RawInputSource> source) {
    return std::make_shared<X11RawInput>(std::move(source));
}
common::Result<std::shared_ptr<KeyTranslator>> make_key_translator(const std::string& display_name) {
    auto t = std::make_shared<XkbTranslator>();
    if (auto r = t->open(display_name); !r) return common::err(r.error());
    return std::shared_ptr<KeyTranslator>(std::move(t));
}

namespace {

Desktop assemble(const std::shared_ptr<X11Display>& display, common::Result<std::shared_ptr<RawInputSource>> raw,
                 std::shared_ptr<common::Clock> clock) {
    Desktop desktop;
    desktop.clock = clock;
    std::shared_ptr<RawInputSource> source = raw ? *raw : nullptr;
    desktop.make_key_sim = [display, clock, source]() -> common::Result<std::unique_ptr<KeySim>> {
        return make_key_sim(display, clock, source);
    };
    desktop.focus = make_focus(display, clock);
    desktop.modifiers = make_modifiers(display);
    desktop.automation = atspi_text_automation();
    const auto& name = display->name();
    desktop.input_method = session_input_method(name);
    if (auto clipboard = open_clipboard(name, clock)) desktop.clipboard = *clipboard;
    else common::log::warn(kLogTarget, "No clipboard: {}", clipboard.error());
    if (raw) desktop.raw_input = make_raw_input(*raw);
    // A hold's start is told through raw input: without it no hold is made.
    if (source)
        desktop.hold_keys = [display, source, lent = std::make_shared<LentKeys>(display, source)](std::uint64_t hold) {
            return hold_user_keys(display, source->own_keys_marker(), lent, hold);
        };
    else common::log::warn(kLogTarget, "No raw input: {}", raw.error());
    if (auto translator = make_key_translator(name)) desktop.key_translator = *translator;
    else common::log::warn(kLogTarget, "No key translation: {}", translator.error());
    return desktop;
}

} // namespace

common::Result<Desktop> program_desktop() {
    auto display = program_display();
    if (!display) return common::err(display.error());
    return assemble(*display, program_raw_input(), nullptr);
}

common::Result<Desktop> open_desktop(const std::string& display_name, std::shared_ptr<common::Clock> clock) {
    auto display = X11Display::open({.name = display_name, .clock = clock});
    if (!display) return common::err(display.error());
    return assemble(*display, RawInputSource::open({display_name}), clock);
}

} // namespace corvane::platform::x11
