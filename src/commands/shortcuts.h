#pragma once
// The key-binding commands of the settings page and the start of the shortcut back ends. The
// binding commands answer a BindingResponse, or an error text that rejects the call.
#include "common/result.h"
#include "ipc/command.h"
#include "ipc/settings_types.h"
#include "shortcut/shortcut.h"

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
// Nothing here waits for the disk: the default bindings a newer version added are saved by the
// settings store's own writer shortly after.
void start_shortcuts(shell::App& app);
// The command: start_shortcuts, then the settings are saved at once (it runs off the main thread,
// as the settings commands do): a failed write is the answer (the shortcuts work all the same for
// this run).
common::Status initialize_shortcuts(shell::App& app);

common::Result<BindingResponse> change_binding(shell::App& app, std::string id, std::string binding);
// Back to the default shortcut, or cleared when the default is blank.
common::Result<BindingResponse> reset_binding(shell::App& app, std::string id);
// Refuses "transcribe": "The transcribe shortcut can't be removed".
common::Result<BindingResponse> clear_binding(shell::App& app, std::string id);

// Key capture for the binding editor (the keyboard hook only). Errors: "tovix-keys is not the
// active keyboard implementation", "TovixKeysState not initialized", "Already recording", "Failed
// to create keyboard listener: {}".
common::Status start_tovix_keys_recording(shell::App& app, std::string binding_id);
common::Status stop_tovix_keys_recording(shell::App& app);
// Ends a running key capture (the main window was hidden or closed).
void stop_key_capture(shell::App& app);

} // namespace corvane::commands

// {"success", "binding", "error"}, absent values as null.
VEMTRA_IPC_RECORD(corvane::BindingResponse, success, binding, error)
