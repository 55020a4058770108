#pragma once
// The start-up hooks this program fills in: every subsystem reached through them adds itself here.
#include "startup/startup_hooks.h"

namespace corvane {

// The hooks of the subsystems this program has. The running application also holds them as shared
// state (app.try_state<StartupHooks>()), for the commands that reach these subsystems.
StartupHooks default_startup_hooks();

} // namespace corvane
