#pragma once
// Key bindings while the program runs: registration through the back end that the
// keyboard_implementation setting names at the moment of each call (the global-shortcut back end or
// the keyboard hook), the shortcut rules per back end, and the operations behind the binding
// commands of the settings page.
#include "common/result.h"
#include "settings/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}

// ---- registration through the active back end ----------------------------------------------------
// None of these reads or writes the stored bindings or logs: the back ends check and log.
// With the keyboard hook selected and not started: "TovixKeysState not initialized".
common::Status register_shortcut(shell::App& app, ShortcutBinding binding);
common::Status unregister_shortcut(shell::App& app, ShortcutBinding binding);
common::Status unregister_tovix_keys_shortcut(shell::App& app, ShortcutBinding binding);

// ---- binding commands -----------------------------------------------------------------------------

// The answer of the binding commands (its JSON form is described beside the commands).
struct BindingResponse {
    bool success = false;
    std::optional<ShortcutBinding> binding; // as now stored; absent on failure
    std::optional<std::string> error;       // absent on success
};

// "TovixKeys" for the keyboard hook, the shell's product name ("X11") for the other.
std::string_view keyboard_implementation_display_name(KeyboardImplementation implementation);

// The global back end: validate_global_shortcut. The keyboard hook: "Shortcut cannot be empty" or
// "Invalid shortcut for TovixKeys: {}" with the listener parser's error.
common::Status validate_shortcut_for(std::string_view shortcut, KeyboardImplementation implementation);

// Moves a binding to a new shortcut: unregisters the old one, validates, registers the new one and
// stores it in the settings file before answering (then refreshes the binding chords). The cancel
// binding is only stored. An error result ("Binding cannot be empty", a validation message) rejects
// the command; a refused registration, an unknown id, a key combination that another binding has
// (enabled or not: "Shortcut '{}' is already used by the binding '{}' ({})", its name and id) or a
// settings file that cannot be written (the write's error) answers success false. A change that
// fails after the old shortcut was unregistered registers it again before answering.
common::Result<BindingResponse> apply_binding_change(shell::App& app, std::string_view binding_id,
                                                     std::string_view shortcut);
// Unregisters the binding's shortcut (a failure is only logged) and stores it without one. When the
// settings file cannot be written, the shortcut is registered again and the answer is success false
// with the write's error.
BindingResponse clear_binding_shortcut(shell::App& app, ShortcutBinding binding);
// The stored binding of an id. Error: "Binding with id '{}' not found".
common::Result<ShortcutBinding> get_binding(std::string_view binding_id);

} // namespace corvane
