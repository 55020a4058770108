#include "platform/x11/keyboard_snapshot.h"

#include "platform/desktop.h"
#include "platform/x11/keymap.h"
#include "platform/x11/xcb_reply.h"
#include "platform/x11/xtest_device.h"

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// (XCB's XKB header names a field `explicit`.)
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvane::platform::x11 {
namespace {

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* e = xcb_get_extension_data(c, extension);
    return e && e->present;
}

// The key class of an XInput 1 device state: its classes follow the reply's 32 bytes, each a class
// id and a length in bytes; the key class (id 0) holds a key count, a pad byte and 32 bytes of keys.
std::optional<KeyBits> keys_of(const xcb_input_query_device_state_reply_t* reply) {
    if (!reply) return std::nullopt;
    const auto* at = reinterpret_cast<const std::uint8_t*>(reply) + sizeof *reply;
    const auto* end = reinterpret_cast<const std::uint8_t*>(reply) + 32 + std::size_t(reply->length) * 4;
    for (unsigned i = 0; i < reply->num_classes && end - at >= 2; ++i) {
        const unsigned id = at[0], length = at[1];
        if (length < 2 || end - at < std::ptrdiff_t(length)) break;
        if (id == XCB_INPUT_INPUT_CLASS_KEY && length >= 4 + 32) {
            KeyBits keys{};
            std::memcpy(keys.data(), at + 4, keys.size());
            return keys;
        }
        at += length;
    }
    return std::nullopt;
}

} // namespace

KeyboardSnapshot keyboard_snapshot(Display* display, std::span<const unsigned> devices) {
    xcb_connection_t* c = XGetXCBConnection(display);
    // The requests Xlib holds go out first: XCB asks Xlib for the socket before it writes.
    const auto focus = xcb_get_input_focus(c);
    const auto keys = xcb_query_keymap(c);
    const bool has_xkb = present(c, &xcb_xkb_id);
    xcb_xkb_get_state_cookie_t state{};
    if (has_xkb) state = xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD);
    std::vector<xcb_input_query_device_state_cookie_t> asked;
    if (!devices.empty() && present(c, &xcb_input_id))
        for (unsigned id : devices) asked.push_back(xcb_input_query_device_state(c, std::uint8_t(id)));

    KeyboardSnapshot out;
    if (auto f = answer(xcb_get_input_focus_reply, c, focus); f.reply && f.reply->focus != XCB_INPUT_FOCUS_POINTER_ROOT)
        out.focus = f.reply->focus;
    if (auto k = answer(xcb_query_keymap_reply, c, keys); k.reply) std::memcpy(out.keys.data(), k.reply->keys, out.keys.size());
    if (has_xkb)
        if (auto s = answer(xcb_xkb_get_state_reply, c, state); s.reply) {
            out.locked_mods = s.reply->lockedMods;
            out.group = s.reply->group;
        }
    out.devices.resize(devices.size());
    for (std::size_t i = 0; i < asked.size(); ++i)
        out.devices[i] = keys_of(answer(xcb_input_query_device_state_reply, c, asked[i]).reply);
    return out;
}

std::optional<unsigned> key_ending_control_and_shift(const KeyBits& down, const Keymap& map) {
    const auto down_as = [&](KeySymbol sym) {
        for (unsigned code = map.min_keycode(); code < map.min_keycode() + map.keycode_count() && code < 256; ++code)
            if (key_down(down, code) && map.keysym(code, 0) == sym) return true;
        return false;
    };
    const bool control = down_as(XK_Control_L) || down_as(XK_Control_R);
    const bool shift = down_as(XK_Shift_L) || down_as(XK_Shift_R);
    if (!control || !shift) return std::nullopt;
    for (std::uint16_t code_of : {vk::RControl, vk::LControl, vk::RShift, vk::LShift})
        if (auto code = map.keycode_for_vk(code_of);
            code && *code < 256 && !key_down(down, *code) && map.only_types(*code, keysym_for_vk(code_of)))
            return code;
    return std::nullopt;
}

ServerKeyboards ServerKeyboards::query(Display* display) {
    ServerKeyboards out;
    const int xtest = XTestDevices::query(display).keyboard();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XISlaveKeyboard) continue;
        if (devices[i].deviceid == xtest) out.xtest = unsigned(xtest);
        else out.users.push_back(unsigned(devices[i].deviceid));
    }
    if (devices) XIFreeDeviceInfo(devices);
    return out;
}

KeyboardsAsked::KeyboardsAsked(const ServerKeyboards& keyboards, bool users) {
    if (keyboards.xtest) ids.push_back(keyboards.xtest);
    first_user = ids.size();
    if (users)
        for (unsigned id : keyboards.users) ids.push_back(id);
}

bool KeyboardsAsked::user_holds(const KeyboardSnapshot& now, unsigned code) const {
    return std::any_of(now.devices.begin() + std::ptrdiff_t(std::min(first_user, now.devices.size())), now.devices.end(),
                       [&](const std::optional<KeyBits>& keys) { return keys && key_down(*keys, code); });
}

} // namespace corvane::platform::x11
