#pragma once
// Holding the user's keys (KeyHold, platform/desktop.h) on the program's display connection: every
// keyboard of the server (its own ones and the XTEST device, through which other programs type for
// the user) is grabbed as an input device (XIGrabDevice) by this connection, so that their keys come
// to it instead of to a window, in order, and nothing else about the focus changes. The program's
// own keys go out through the XTEST device too: the key simulator lets it go for each piece of its
// keys, inside the piece's server grab, and takes it again before the grab ends (own_keys_begin and
// own_keys_end), so no other program's key passes meanwhile. The hold's start is marked for the raw
// input source after the grabs (OwnKeysMarker::mark_hold); right after it, the keys down in the
// windows that are no modifiers go up for them (the server would repeat them into the window while
// their keyboard is held). Released, the kept keys are sent through XTEST, inside one server grab,
// between the marks of the program's own keys; a key they leave down that the user still holds is
// lent to the user (lent_keys.h), one the user let go of meanwhile goes up at once.
#include "platform/desktop.h"
#include "platform/x11/keyboard_snapshot.h"
#include "platform/x11/raw_input.h"

#include <functional>
#include <memory>
#include <set>
#include <span>

typedef struct _XDisplay Display;

namespace corvane::platform::x11 {

class Keymap;
class LentKeys;
class X11Display;

common::Result<std::unique_ptr<KeyHold>> hold_user_keys(std::shared_ptr<X11Display> display, OwnKeysMarker marker,
                                                        std::shared_ptr<LentKeys> lent, std::uint64_t hold);

// The key simulator's side, on the display thread inside its server grab, around each piece of its
// own keys; nothing when no hold is in force on this thread's connection.
void own_keys_begin(Display* display);
void own_keys_end(Display* display);

// The keys another program pressed through XTEST that a hold in force on this connection has taken
// and not seen go up: the XTEST keyboard has them down, the windows have not had them. They are the
// hold's to send at its end; let go of meanwhile, the other program's release of them would be
// dropped and the hold's end would leave them down. Empty without a hold. Call it inside a server
// grab, after a round trip (the grabs' events are then in the connection's queue).
std::set<unsigned> keys_a_hold_keeps_on_xtest(Display* display);

// Sends the keys through XTEST as the program's own: between the marks of the raw input source, and
// through a hold in force on this connection. Call it inside a server grab. `xtest_opcode` as
// xtest_opcode() answers it.
void send_own_keys(Display* display, const OwnKeysMarker& marker, int xtest_opcode, std::span<const HeldKey> keys);

// The releases that take the keys down in the windows (`down`, the core keyboard's) that are no
// modifiers up for them, as a hold begins.
std::vector<HeldKey> keys_let_go_for_a_hold(const KeyBits& down, const Keymap& map);

// What a hold's end sends: `keys` in order, then a release of each key they leave down (a press of
// the user's own keyboard with no release after it) that the user no longer holds; the keys they
// leave down that the user still holds are lent to the user. A key another program pressed through
// XTEST during the hold and still holds is down on the XTEST keyboard already (the press went to
// the hold, and the keyboard kept it down): it goes up there first, unseen, or its press sent
// again would be dropped as a press of a key that is down (a modifier is).
struct HeldKeysPlan {
    std::vector<HeldKey> keys;
    std::vector<unsigned> lent;
};
HeldKeysPlan plan_held_keys(std::vector<HeldKey> keys, const std::function<bool(unsigned keycode)>& user_holds,
                            const std::function<bool(unsigned keycode)>& xtest_holds);

} // namespace corvane::platform::x11
