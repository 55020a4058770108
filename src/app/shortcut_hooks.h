#pragma once
// Start-up of the key bindings in windowed runs: the X11 shortcut services and
// initialize_shortcuts once the main window exists.
namespace corvane {

namespace shell {
class App;
}

void initialize_shortcuts(shell::App& app);

} // namespace corvane
