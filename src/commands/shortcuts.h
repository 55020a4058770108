#pragma once
// The key-binding commands of the settings page and the start of the shortcut back ends. Answers
// are JSON (a BindingResponse) or an error text that rejects the call.
#include "common/json_out.h"
#include "common/result.h"

#include <string>
#include <string_view>

namespace corvane {
namespace shell {
class App;
}
} // namespace corvane

namespace corvane::commands {

// Starts the stored back end (the keyboard hook, or the global shortcuts; the latter also when the
// hook cannot start) and refreshes the binding chords. A later call only refreshes the chords.
void initialize_shortcuts(shell::App& app);

// {"success", "binding", "error"} or an error text.
common::Result<common::ojson> change_binding(shell::App& app, std::string_view id, std::string_view binding);
// Back to the default shortcut, or cleared when the default is blank.
common::Result<common::ojson> reset_binding(shell::App& app, std::string_view id);
// Refuses "transcribe": "The transcribe shortcut can't be removed".
common::Result<common::ojson> clear_binding(shell::App& app, std::string_view id);

// Key capture for the binding editor (the keyboard hook only). Errors: "tovix-keys is not the
// active keyboard implementation", "TovixKeysState not initialized", "Already recording", "Failed
// to create keyboard listener: {}".
common::Status start_tovix_keys_recording(shell::App& app, std::string binding_id);
common::Status stop_tovix_keys_recording(shell::App& app);
// Ends a running key capture (the main window was hidden or closed).
void stop_key_capture(shell::App& app);

} // namespace corvane::commands
