#pragma once
// The keyboard as the server has it at one moment: the focus, the keys down on the core keyboard,
// the locked modifiers, the keyboard group and the keys down on the input devices asked about. The questions go out
// together on the connection's XCB side and cost one round trip, not one each: inside the key
// simulator's server grab every round trip is time other clients wait, and before the keys of a
// text go out it is time the text waits. (XCB's requests do not go through Xlib's extension list,
// so they may be asked inside a grab: see xtest_request.h.)
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

typedef struct _XDisplay Display;
typedef unsigned long XWindow; // an X Window id

namespace corvane::platform::x11 {

using KeyBits = std::array<char, 32>; // the keys down, one bit per keycode, as XQueryKeymap

// Whether the key is down in `keys`.
inline bool key_down(const KeyBits& keys, unsigned code) { return code < 256 && (keys[code / 8] & (1 << (code % 8))); }

struct KeyboardSnapshot {
    XWindow focus = 0;         // None (0) for none or the pointer root, as input_focus()
    KeyBits keys = {};         // the core keyboard's
    unsigned locked_mods = 0;  // 0 when the server has no XKB
    unsigned group = 0;        // the keyboard group in force (0 when the server has no XKB)
    // The keys down on each device asked about, in the order asked; none for a device that did
    // not answer or has no keys.
    std::vector<std::optional<KeyBits>> devices;
};

// `devices`: XInput device ids. (The first one on a connection also looks the extensions up, a
// round trip more.)
KeyboardSnapshot keyboard_snapshot(Display* display, std::span<const unsigned> devices = {});

class Keymap;

// A key that ends Control and Shift held together, when `down` (the core keyboard's keys) has them
// both: another Control key (else another Shift key) that is up. A window that sees Control and
// Shift go down and come up again with no key between takes that for a gesture of its own (urxvt
// turns the next key into its keycap picture: a space into "␣"); a press and release of this key
// between them, which types nothing and leaves the modifiers as they are, makes them a chord's
// modifiers as any other key would. Nothing when they are not both down, or no such key is up that
// is that modifier alone at every level (one that switches the keyboard group with Shift held
// would switch the user's layout).
std::optional<unsigned> key_ending_control_and_shift(const KeyBits& down, const Keymap& map);

// The keyboards of the server: the XTEST keyboard, through which every program's synthetic keys
// come (0: none), and the user's own (every other slave keyboard attached to the core one). Asked
// through Xlib's extension list: outside a server grab (xtest_request.h).
struct ServerKeyboards {
    unsigned xtest = 0;
    std::vector<unsigned> users;
    static ServerKeyboards query(Display* display);
};

// The keyboards a snapshot asks about: the XTEST keyboard first (when there is one), then, when
// asked for, the user's own. The XTEST keyboard keeps a key the program pressed for the user down
// until the program lets go of it, and it drops a second press of a key it has down (another
// program's, too).
struct KeyboardsAsked {
    KeyboardsAsked(const ServerKeyboards& keyboards, bool users);
    std::vector<unsigned> ids;
    std::size_t first_user = 0; // the ids before it: the XTEST keyboard's

    std::optional<KeyBits> xtest(const KeyboardSnapshot& now) const {
        return first_user > 0 ? now.devices.front() : std::nullopt;
    }
    // Whether the user holds the key on a keyboard of their own (not through XTEST).
    bool user_holds(const KeyboardSnapshot& now, unsigned code) const;
};

} // namespace corvane::platform::x11
