#include "lib/shortcut_hooks.h"

#include "commands/shortcuts.h"
#include "shell/app.h"
#include "shortcut/services.h"

namespace corvane {

void add_shortcut_hooks(StartupHooks& hooks) {
    hooks.initialize_shortcuts = [](shell::App& app) {
        app.manage<ShortcutServices>(x11_shortcut_services());
        commands::initialize_shortcuts(app);
    };
    hooks.main_window_hidden = [](shell::App& app) { commands::stop_key_capture(app); };
}

} // namespace corvane
