#pragma once
// Start-up of the transcription side: the managers a headless run needs and the command-line job,
// the transcription coordinator, core initialisation of every manager of a normal run, the tray
// icon, and what the running program asks of them (the exit, a second launch's toggle).
#include "platform/app_dirs.h"
#include "startup/cli.h"
#include "common/result.h"
#include "managers/model/model_manager.h"

#include <memory>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}
class PhraseManager;

// The application data folder and the folder the program's resources are resolved against (the
// one beside the executable, or above it, that holds "resources").
AppDirs program_dirs();

// The speech-model side on these model options: creates and registers ModelManager (its events go
// to every window) and TranscriptionManager, starts the native speech library and applies the
// accelerator settings. Errors: "Failed to initialize model manager: {}", "Failed to initialize
// transcription manager: {}".
common::Status init_speech_models(shell::App& app, ModelManagerOptions options);
// Headless run: the speech-model side on the program's folders.
common::Status init_headless(shell::App& app);
// The command-line job over the registered managers; the process's exit code.
int run_cli_job_for(shell::App& app, const CliArgs& args);
// Starts the coordinator thread and registers its handle.
void start_transcription_coordinator(shell::App& app);
// The phrase library on a data folder, with the stored field commands and the starter pack, made
// at once. Error: "Failed to initialize phrase manager: {}".
common::Result<std::shared_ptr<PhraseManager>> create_phrase_manager(const common::Result<std::filesystem::path>& data_dir);
// Normal run: every manager that exists, in order, then their registration. What waits for the
// disk (the history and phrase databases' preparation, the autostart entry, the device choices'
// form) goes on on the blocking pool; a database that cannot be prepared still ends the start.
common::Status initialize_app_core(shell::App& app);

// The exit event: restores an output muted for a dictation and unloads the loaded model, when those
// managers are registered.
void release_at_exit(shell::App& app);
// Builds the tray icon with the program's menu; a failure is logged and the program runs without it.
void create_program_tray_icon(shell::App& app);
// Builds the list of accelerators once, so that the first dictation does not wait for it.
void warm_up_accelerators();
// True when the registered ModelManager has at least one model downloaded.
bool any_model_downloaded(shell::App& app);
// Sends a press of the binding to the coordinator ("CLI", pressed, not push-to-talk); false when no
// coordinator is registered.
bool send_coordinator_input(shell::App& app, std::string_view binding);

} // namespace corvane
