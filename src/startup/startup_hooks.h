#pragma once
// How start-up reaches the subsystems that other parts of the program own (managers, tray,
// dictionaries, phrase import, the command table, the command-line job). The application layer
// fills in every hook (default_startup_hooks), and the program does not start while one is unset
// (unset_startup_hooks); tests of single start-up steps set only the hooks those steps call. The
// running application holds them as shared state.
#include "startup/cli.h"
#include "common/result.h"
#include "startup/deep_link.h"
#include "platform/consent.h"
#include "shell/app.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace shell {
class AppBuilder;
}

struct StartupHooks {
    // ---- building the application
    // Registers the start-up shared state of other subsystems (PhraseImportState, MicTestState),
    // after CliArgs.
    std::function<void(shell::AppBuilder&)> manage_startup_state;
    // The IPC command table: false when no command has the name.
    shell::CommandHandler invoke_handler;
    // The exit event: restores an output muted for a dictation and unloads the loaded model, when
    // those managers are registered.
    std::function<void(shell::App&)> on_exit;

    // ---- set-up step, both kinds of run
    // Registers the typed events with the running application.
    std::function<void(shell::App&)> register_typed_events;

    // ---- set-up step, headless run
    // Creates and registers ModelManager and TranscriptionManager, initialises the native speech
    // library's back ends and applies the accelerator settings. An error ends the process with its
    // text ("Failed to initialize model manager: ...") and exit code 101.
    std::function<common::Status(shell::App&)> init_headless;
    // The command-line job; returns the process's exit code.
    std::function<int(shell::App&, const CliArgs&)> run_cli_job;

    // ---- set-up step, normal run (in this order)
    // Creates and registers the TranscriptionCoordinator.
    std::function<void(shell::App&)> start_coordinator;
    // Core initialisation: every manager, the databases, autostart and the overlays. An error ends
    // the process with its text and exit code 101.
    std::function<common::Status(shell::App&)> initialize_app_core;
    // Builds the tray icon; a failure is logged and the program runs without it. Called once, after
    // the main window is shown (building the icon holds the main thread up to a quarter of a second,
    // and the window's page needs it meanwhile), or before the decision about the main window when
    // that decision asks whether the desktop shows the icon.
    std::function<void(shell::App&)> create_tray_icon;
    // Takes one link of the program's scheme (phrase-pack import); runs as a task of its own.
    LinkHandler import_link;
    // Rebuilds the dictionary word list from the enabled packs in the dictionaries folder.
    std::function<void(const std::filesystem::path& dictionaries_dir, const std::vector<std::string>& enabled_packs)>
        rebuild_dictionaries;
    std::function<void()> grammar_prewarm;
    std::function<void()> accelerator_warmup;
    // True when the user sees the tray icon (it exists, is visible, and the desktop shows it); none:
    // taken as shown.
    std::function<bool(shell::App&)> tray_icon_shown;
    // True when at least one model is downloaded.
    std::function<bool(shell::App&)> any_model_downloaded;
    platform::ConsentReader consent_reader = platform::system_consent_reader();

    // Starts the key bindings once the main window exists (after core initialisation).
    std::function<void(shell::App&)> initialize_shortcuts;

    // ---- running application
    // The main window was hidden or closed: ends a key capture of the binding editor.
    std::function<void(shell::App&)> main_window_hidden;
    // Sets the tray icon to idle (after a theme change).
    std::function<void(shell::App&)> tray_icon_idle;
    // Sends a press of the binding to the coordinator ("CLI", pressed, not push-to-talk); false when
    // no coordinator is registered.
    std::function<bool(shell::App&, std::string_view binding)> send_coordinator_input;
    std::function<void(shell::App&)> cancel_current_operation;
};

// The names of the hooks that are not set, in the order above; empty when every one is.
std::vector<std::string_view> unset_startup_hooks(const StartupHooks& hooks);

} // namespace corvane
