#pragma once
// The set-up step: runs once on the main thread when the event loop is ready. A headless run
// prepares and starts the command-line job; a normal run builds the hidden main window, applies the
// logging switches, starts the managers and decides whether the main window is shown. The steps
// that reach a whole subsystem go through the start-up hooks, every one of which must be set.
#include "startup/cli.h"
#include "common/result.h"
#include "app/startup_hooks.h"
#include "platform/consent.h"
#include "settings/settings.h"

#include <atomic>
#include <functional>

namespace corvane {

namespace shell {
class App;
}


// Sets FILE_LOG_LEVEL, DEBUG_MODE and the log-content switch from the settings, or the most verbose logging
// when the debug option is given.
void apply_logging_switches(const AppSettings& settings, bool debug_option);

// Whether the main window is shown at start. When a model is downloaded, a denied microphone
// consent (any of the three locations, all three read) forces it visible; otherwise the program
// starts in the tray only when asked to start hidden with the tray icon on, and only when the
// desktop really shows the icon (`tray_icon_shown`, asked only then): a program with neither a window
// nor an icon could not be reached.
bool main_window_visible_at_start(const CliArgs& args, const AppSettings& settings,
                                  const std::function<bool()>& any_model_downloaded,
                                  const platform::ConsentReader& consent, const std::function<bool()>& tray_icon_shown);

common::Status setup_app(shell::App& app, const CliArgs& args, bool headless, const StartupHooks& hooks);

} // namespace corvane
