#pragma once
// Start-up of the key bindings in windowed runs: the X11 shortcut services and
// initialize_shortcuts once the main window exists; a hidden main window ends a key capture.
#include "startup/startup_hooks.h"

namespace corvane {

void add_shortcut_hooks(StartupHooks& hooks);

} // namespace corvane
