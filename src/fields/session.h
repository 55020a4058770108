#pragma once
// Keeping the insertion record in step with what the user types into a text the program inserted
// (a field session). Every key press and mouse-button press of the desktop passes through here on
// the typed expander's thread: characters, Backspace and Delete edit the record; a key whose effect
// cannot be followed, or a mouse-button press, ends the session by removing the record.
#include "common/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane {

class TextDelivery;

enum class FieldSessionEdit : std::uint8_t { InsertChar, EraseBack, EraseForward, NoChange, EndSession };

struct FieldSessionKey {
    std::uint16_t vk = 0;
    std::optional<char32_t> ch;  // the character the key types, if any
    bool injected = false;       // from simulated input (of any program)
    bool synthetic = false;      // the program's own key, or a key while its synthetic input is in flight
    bool ctrl = false, alt = false, shift = false, win = false;
    std::optional<common::Clock::Instant> quiet_until; // the typed expander's quiet time
};

// What the key does to the text (before the in-flight rule). is_binding: the key with its
// modifiers is the combination of a binding.
FieldSessionEdit classify_field_session_key(const FieldSessionKey& key, bool is_binding);

// Never waits: true when another thread holds the record's lock or a record exists.
bool field_session_may_be_active(TextDelivery& delivery);
void track_field_session_key(TextDelivery& delivery, const FieldSessionKey& key);
void track_field_session_click(TextDelivery& delivery);
// n Backspace presses the program sent itself.
void erase_back_in_record(TextDelivery& delivery, std::size_t n);

} // namespace corvane
