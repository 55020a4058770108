#include "app/shortcut_hooks.h"

#include "actions/action_map.h"
#include "delivery/clipboard.h"
#include "common/log.h"

#include "commands/shortcuts.h"
#include "shell/app.h"
#include "shortcut/services.h"

namespace corvane {

void initialize_shortcuts(shell::App& app) {
    // What the shortcuts' actions need is there before any of them can be pressed, whether or not
    // the main window's page (which asks for it once onboarding is over) has asked.
    if (auto st = ensure_keyboard_simulator(app); !st)
        common::log::warn(kLogTarget, "Shortcuts start without a keyboard simulator: {}", st.error());
    auto services = x11_shortcut_services();
    services->action_for = actions::action_lookup(app.weak_from_this());
    app.manage<ShortcutServices>(services);
    commands::start_shortcuts(app); // the store saves what the start added on its own thread
}

} // namespace corvane
