#pragma once
// The global-shortcut back end (the default): each binding's shortcut is held on the desktop
// through the global-shortcut facility (platform/global_shortcuts.h), and every press and release
// it reports goes to handle_shortcut_event with the binding's id. A registration is identified by
// its key combination. Also the rules a shortcut must meet here and their messages.
#include "common/result.h"
#include "settings/settings.h"

#include <string_view>

namespace corvane {

namespace shell {
class App;
}

// The shell's product name in this back end's messages.
inline constexpr std::string_view kGlobalShortcutProduct = "X11";

// The first rule that fails: "Shortcut cannot be empty", "The 'fn' key is not supported by X11
// global shortcuts", "Shortcuts must include a main key (letter, number, F-key, etc.) in addition
// to modifiers", "Shortcut must include a modifier (Ctrl, Alt, Shift, or Win) — a bare key would
// fire on every keypress" (Escape and F1..F24 may stand alone).
common::Status validate_global_shortcut(std::string_view shortcut);

// Errors: the validation message; "Failed to parse shortcut '{}': {}"; "Shortcut '{}' is already in
// use"; "Couldn't register shortcut '{}': {}". Each is logged.
common::Status register_global_shortcut(shell::App& app, ShortcutBinding binding);
// Removes the registration of the binding's key combination, whichever binding made it. Errors:
// "Failed to parse shortcut '{}' for unregistration: {}", "Failed to unregister shortcut '{}': {}".
common::Status unregister_global_shortcut(shell::App& app, ShortcutBinding binding);

// The registration pass at start: startup_bindings of the loaded settings; a failure is logged
// ("Failed to register shortcut {} during init: {}") and the pass goes on.
void init_global_shortcuts(shell::App& app);

} // namespace corvane
