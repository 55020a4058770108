#pragma once
// The keyboard as the server has it at one moment: the focus, the keys down on the core keyboard
// and the locked modifiers. The three questions go out together on the connection's XCB side and
// cost one round trip, not one each: inside the key simulator's server grab every round trip is
// time other clients wait, and before the keys of a text go out it is time the text waits.
typedef struct _XDisplay Display;
typedef unsigned long XWindow; // an X Window id

namespace corvane::platform::x11 {

struct KeyboardSnapshot {
    XWindow focus = 0;         // None (0) for none or the pointer root, as input_focus()
    char keys[32] = {};        // one bit per keycode, as XQueryKeymap
    unsigned locked_mods = 0;  // 0 when the server has no XKB
};

// (The first one on a connection also looks the XKB extension up, one round trip more.)
KeyboardSnapshot keyboard_snapshot(Display* display);

} // namespace corvane::platform::x11
