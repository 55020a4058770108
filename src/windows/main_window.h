#pragma once
// The main window (label "main"): created hidden by the set-up step, hidden again when closed, and
// brought back by show_main_window.
#include "shell/window_types.h"

#include <string_view>

namespace corvane {

namespace shell {
class App;
}

inline constexpr std::string_view kMainWindowLabel = "main";

// The main window's attributes; its browser data goes to "webview" in the portable data folder.
shell::WindowConfig main_window_config();

// Unminimises, shows and focuses the main window; emits "main-window-opened" when it was hidden.
// Failures are logged.
void show_main_window(shell::App& app);

} // namespace corvane
