#pragma once
// The parsed form of every bound shortcut, kept in one process-wide list for the typed expander's
// key tracker, which leaves presses of the program's own shortcuts out of its account of typed
// text. The list records which chords are bound, not to what.
#include "settings/settings.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

struct BindingChord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    std::uint16_t key = 0; // Windows virtual-key code
    bool operator==(const BindingChord&) const = default;
};

// The chord of a shortcut text (the grammar of platform/key_chord.h); none for a text that does
// not parse or names modifiers only.
std::optional<BindingChord> parse_binding_chord(std::string_view text);

// Parses every stored binding's shortcut and replaces the list (bindings that do not parse are
// left out). Failures are silent.
void refresh_binding_chords();
// A copy of the list, for the key tracker.
std::vector<BindingChord> binding_chords();
// Whether the press (its key with exactly these modifiers) is one of the bound chords.
bool is_binding_chord(const BindingChord& press);

// The stored bindings (a fresh settings read).
BindingsMap get_bindings();

// The bindings as the settings hold them: every default binding, the stored one when there is one,
// and the stored bindings that have no default.
BindingsMap bindings_with_defaults(const AppSettings& settings);

// The binding other than `except_id` whose shortcut names the same key combination as `shortcut`
// (compared as chords: "Ctrl+Space" and "ctrl + space" are one), enabled or not; none when the
// text does not parse or no other binding holds it.
std::optional<ShortcutBinding> binding_with_chord(const BindingsMap& bindings, std::string_view shortcut,
                                                  std::string_view except_id);

// The bindings a back end registers when it starts, from the loaded settings: every default
// binding (the stored one when there is one) except "cancel" (live only while recording),
// "transcribe_with_post_process", "review_selection" unless selection review is on, and those
// whose shortcut is blank. "transcribe" comes first; a binding whose key combination an earlier
// one already has is left out with a warning, so dictation never loses its key to another binding.
std::vector<ShortcutBinding> startup_bindings(const AppSettings& loaded);

} // namespace corvane
