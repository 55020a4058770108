#include "command_table/ipc_hooks.h"

#include "commands/mic_test.h"
#include "command_table/registry.h"
#include "command_table/typed_event_table.h"
#include "platform/autostart.h"
#include "shell/builder.h"

namespace corvane {

void add_ipc_hooks(StartupHooks& hooks) {
    hooks.invoke_handler = ipc::invoke_handler;
    hooks.register_typed_events = ipc::register_typed_events;
    hooks.manage_startup_state = [before = std::move(hooks.manage_startup_state)](shell::AppBuilder& builder) {
        if (before) before(builder);
        builder.manage(std::make_shared<commands::MicTestState>());
        builder.manage(std::make_shared<platform::AutostartManager>(platform::AutostartManager::for_this_program()));
    };
}

} // namespace corvane
