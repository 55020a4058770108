#pragma once
// Field jumps and clearing left-over blanks in the focused control. Each tries two ways: the
// accessibility layer, which reads the control's text and selects a blank in it, and keystrokes
// planned over the insertion record. Next and Previous ask the accessibility layer first; the
// first blank of a just-inserted text and the clear try keystrokes first. Once accessibility may
// have changed the control (a selection it did not take, a worker abandoned during one), no key
// is planned over the record: keys go only from where the control then shows its caret, else
// nothing is sent. A selection made by keys counts only once the window shows the blank selected
// (send_field_keystrokes); where it does not, the record goes, nothing more is tried and the text
// stays as it was. Nothing fails the caller: the result is logged, and NoField shows the overlay's
// "noField" hint.
#include "common/result.h"
#include "phrases/placeholder.h"
#include "text/segments.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

enum class FieldJumpResult : std::uint8_t { ViaUiAutomation, ViaKeystrokes, NoField };
// "ViaUiAutomation", "ViaKeystrokes", "NoField"
std::string_view debug_text(FieldJumpResult r);

namespace shell {
class App;
}
class TextDelivery;

FieldJumpResult jump_to_field(shell::App& app, FieldJumpDirection direction);
FieldJumpResult clear_remaining_fields(shell::App& app);

// True once Shift, Control, Alt and both Windows keys are up; false when they stay down for 1.5 s.
bool wait_for_modifier_release(TextDelivery& delivery);

// Sends the plan through the keyboard simulator with the per-key delay after every key, in runs of
// keys that nothing the user types can enter (send_keys): Shift is held only inside a run of
// Shift+arrow keys and released on every way out. The user's keys are held meanwhile.
// `selects`: the blank the plan's keys select. Before anything is typed over it (the `then` keys,
// the user's held keys) the window must show it selected, in PRIMARY or through accessibility,
// within 3 s of reading the keys; where it does not, one Right arrow ends the selection the keys
// made, so that no text replaces it, nothing more is sent, and the call fails with
// SelectionNotShown.
struct FieldKeysFailure {
    enum class Kind : std::uint8_t {
        KeyFailed,         // a key could not be sent (or the simulator was not to be had)
        SelectionNotShown, // the keys went out; the window does not show the blank selected
    };
    Kind kind;
    std::string message;
};
std::expected<void, FieldKeysFailure> send_field_keystrokes(shell::App& app, TextDelivery& delivery, const KeystrokePlan& plan,
                                                            const std::u32string& selects = {}, const KeystrokePlan& then = {});

} // namespace corvane
