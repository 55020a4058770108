#pragma once
// Start-up of the transcription side: the managers a headless run needs and the command-line job,
// the transcription coordinator, and core initialisation of every manager of a normal run. These
// are the start-up hooks the set-up step calls.
#include "platform/app_dirs.h"
#include "startup/cli.h"
#include "common/result.h"
#include "startup/startup_hooks.h"
#include "managers/model/model_manager.h"

#include <memory>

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
// The phrase library on a data folder, with the stored field commands and the starter pack. Error:
// "Failed to initialize phrase manager: {}".
common::Result<std::shared_ptr<PhraseManager>> create_phrase_manager(const common::Result<std::filesystem::path>& data_dir);
// Normal run: every manager that exists, in order, then their registration.
common::Status initialize_app_core(shell::App& app);

// Puts the hooks above (and the ones around them: exit unload, device warm-up, model check,
// second-launch toggles) into `hooks`.
void add_transcription_hooks(StartupHooks& hooks);

} // namespace corvane
