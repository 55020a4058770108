#pragma once
// Shortcut texts ("ctrl+shift+space", "Shift_Left + A", "f12", "ctrl+shift") and the key
// combinations they name. One grammar and one key table serve every shortcut back end, the binding
// chords and key capture:
// - the text is split at "+"; each piece is trimmed, lower-cased and loses a "_left"/"_right" suffix;
// - modifier words: ctrl/control, shift, alt/option, meta/super/win/windows/cmd/command; they may
//   come anywhere and more than once;
// - at most one other piece, the main key: a letter, digit or one of ;=,-./`[\]' , f1..f24,
//   "numpad 5"/"numpad5"/"keypad5" (keypad digits), "num5" (main-row digit), or a name of the table
//   (space, return, escape, pageup, keypad*, bracketright, ...).
// Keys are Windows virtual-key codes.
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

struct KeyChord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false; // the Windows / Super key
    std::optional<std::uint16_t> key;
    bool operator==(const KeyChord&) const = default;
    bool has_modifier() const { return ctrl || alt || shift || meta; }
};

// The chord of a text; a chord of modifiers alone has no key. Errors: "Hotkey cannot be empty (must
// have at least a key or modifiers)", "Invalid hotkey format: {}" (an empty piece, two main keys),
// "Unknown key: {}" (the last piece), "Unknown modifier: {}" (an unknown piece before the last).
common::Result<KeyChord> parse_key_chord(std::string_view text);

// The main key of one piece (already trimmed, lower-cased and without side suffix).
std::optional<std::uint16_t> key_for_name(std::string_view piece);
// The name a key is shown with ("a", "5", "f5", "keypad5", "return", "forwarddelete", ...); it
// parses back to the same key. Nothing for keys without a name (modifiers, Caps Lock, ...).
std::optional<std::string> key_name(std::uint16_t vk);
// Every key that has a name, in increasing order.
const std::vector<std::uint16_t>& named_keys();

// "ctrl+alt+shift+super+<key name>" with the modifiers that are set; parses back to the chord.
std::string chord_text(const KeyChord& chord);

} // namespace corvane::platform
