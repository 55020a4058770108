#include "platform/x11/keyboard_snapshot.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>
// (XCB's XKB header names a field `explicit`.)
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <cstring>

namespace corvane::platform::x11 {
namespace {

// An XCB reply, freed with the object.
template <class Reply>
struct Owned {
    Reply* reply;
    ~Owned() { std::free(reply); }
};

} // namespace

KeyboardSnapshot keyboard_snapshot(Display* display) {
    xcb_connection_t* c = XGetXCBConnection(display);
    // The requests Xlib holds go out first: XCB asks Xlib for the socket before it writes.
    const auto focus = xcb_get_input_focus(c);
    const auto keys = xcb_query_keymap(c);
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    const bool has_xkb = xkb && xkb->present;
    xcb_xkb_get_state_cookie_t state{};
    if (has_xkb) state = xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD);

    KeyboardSnapshot out;
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_input_focus_reply_t> f{xcb_get_input_focus_reply(c, focus, &error)};
    std::free(error);
    if (f.reply && f.reply->focus != XCB_INPUT_FOCUS_POINTER_ROOT) out.focus = f.reply->focus;
    error = nullptr;
    Owned<xcb_query_keymap_reply_t> k{xcb_query_keymap_reply(c, keys, &error)};
    std::free(error);
    if (k.reply) std::memcpy(out.keys, k.reply->keys, sizeof out.keys);
    if (has_xkb) {
        error = nullptr;
        Owned<xcb_xkb_get_state_reply_t> s{xcb_xkb_get_state_reply(c, state, &error)};
        std::free(error);
        if (s.reply) out.locked_mods = s.reply->lockedMods;
    }
    return out;
}

} // namespace corvane::platform::x11
