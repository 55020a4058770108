#pragma once
// The key-binding commands around the shortcut back ends: taking one binding out of service while
// the editor captures keys and putting it back, switching the back end at run time (bindings the new
// back end refuses go back to their defaults), and the two switches that govern a binding's
// registration (post-processing, selection review).
#include "common/result.h"
#include "ipc/types.h"

#include <string>
#include <vector>

namespace corvane::shell {
class App;
}

namespace corvane::commands {

// The answer of a back-end switch: the ids of the bindings reset to their default shortcut because
// the new back end refused them, in the order met.
struct ImplementationChangeResult {
    bool success = true;
    std::vector<std::string> reset_bindings;
};

// Unregisters / registers the binding's shortcut; an unknown id or a blank shortcut does nothing.
// The settings are not changed.
common::Status suspend_binding(shell::App& app, std::string id);
common::Status resume_binding(shell::App& app, std::string id);

// "tovix_keys" or "shell" (another text: "shell", with a warning). Moves every binding from the old
// back end to the new one and emits "settings-changed" with the received text and the reset ids.
// A keyboard hook that cannot start: "Failed to initialize TovixKeys: {}. Reverted to X11.", with
// the global shortcuts back in place and stored.
common::Result<ImplementationChangeResult> change_keyboard_implementation_setting(shell::App& app,
                                                                                  std::string implementation);
// The stored spelling.
std::string get_keyboard_implementation();

// True is refused: external post-processing is not in this build. False stores the switch and
// unregisters "transcribe_with_post_process".
common::Status change_post_process_enabled_setting(shell::App& app, bool enabled);
// Stores the switch and registers (true) or unregisters (false) "review_selection"; the outcome of
// the registration is not looked at.
common::Status change_selection_review_enabled_setting(shell::App& app, bool enabled);

} // namespace corvane::commands

VEMTRA_IPC_RECORD(corvane::commands::ImplementationChangeResult, success, reset_bindings)
