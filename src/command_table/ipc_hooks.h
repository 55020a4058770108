#pragma once
// What start-up needs of the command side: the command handler, the typed events, and the shared
// state the commands use that is registered while the application is built.
#include "startup/startup_hooks.h"

namespace corvane {

// Sets the invoke_handler and register_typed_events hooks, and adds the commands' start-up state
// (MicTestState, AutostartManager) to manage_startup_state after whatever it registers already.
void add_ipc_hooks(StartupHooks& hooks);

} // namespace corvane
