#pragma once
// The start-up hooks this program fills in, and the shared state registered while the application
// is built.
#include "app/startup_hooks.h"

namespace corvane {

namespace shell {
class AppBuilder;
}

// The hooks of the subsystems this program has.
StartupHooks default_startup_hooks();

// Registers the start-up shared state of the subsystems (PhraseImportState, MicTestState,
// AutostartManager), after CliArgs.
void manage_startup_state(shell::AppBuilder& builder);

} // namespace corvane
