#pragma once
// Key chords held for the program on the X desktop (XGrabKey on the root window), the X11
// KeyGrabber of global_shortcuts.h.
//
// - A chord is grabbed for every combination of Caps Lock, Num Lock and Scroll Lock, or not at all.
//   Its key is found through its base-level keysym, again whenever the mapping changes.
// - Grabs freeze the keyboard when they fire: the display thread releases the keyboard at once, so
//   the queued keys (typed or pasted text) go to the focused window while a chord is held.
// - A press is reported once per hold (auto-repeat is not), the release when the key goes up.
//   Presses come from the grab; whose press it was (the user's or a synthetic one), releases, and
//   whether a press during a hold is a repeat, from the raw input source. Both carry the server's
//   time of the key event, which pairs them. Only the user's keys count (is_user_key): the
//   program's own typing never starts or ends a hold.
// - The focused window saw a chord's modifiers go down and gets nothing of its key: where they are
//   Control and Shift, the first press of a hold is followed by the program's tap of a key that
//   ends them (key_ending_control_and_shift), so that the user's release is not an empty pair.
#include "platform/global_shortcuts.h"
#include "platform/x11/display.h"
#include "platform/x11/raw_input.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::platform::x11 {

class KeyGrabs final : public KeyGrabber {
public:
    // Turns on detectable auto-repeat for the connection.
    static common::Result<std::shared_ptr<KeyGrabs>> create(std::shared_ptr<X11Display> display,
                                                             std::shared_ptr<RawInputSource> raw);
    ~KeyGrabs() override; // releases every grab

    // Errors: "No key on this keyboard types '{}'", "No modifier holds the {} key", "The key
    // combination is already grabbed by this program", "The key combination is grabbed by another
    // program (BadAccess)", or the display's own ("X display did not answer within 2s").
    common::Result<std::uint64_t> grab(const KeyChord& chord, Callbacks callbacks) override;
    common::Status ungrab(std::uint64_t id) override;

    struct State;

private:
    KeyGrabs(std::shared_ptr<X11Display> display, std::shared_ptr<RawInputSource> raw);
    std::shared_ptr<X11Display> display_;
    std::shared_ptr<RawInputSource> raw_;
    std::shared_ptr<State> state_;
    X11Display::HandlerId handler_ = 0;
    RawInputSource::Subscription subscription_;
};

} // namespace corvane::platform::x11
