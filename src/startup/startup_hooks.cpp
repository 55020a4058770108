#include "startup/startup_hooks.h"

namespace corvane {

std::vector<std::string_view> unset_startup_hooks(const StartupHooks& hooks) {
    std::vector<std::string_view> unset;
    const auto need = [&](bool set, std::string_view name) {
        if (!set) unset.push_back(name);
    };
    need(bool(hooks.manage_startup_state), "manage_startup_state");
    need(bool(hooks.invoke_handler), "invoke_handler");
    need(bool(hooks.on_exit), "on_exit");
    need(bool(hooks.register_typed_events), "register_typed_events");
    need(bool(hooks.init_headless), "init_headless");
    need(bool(hooks.run_cli_job), "run_cli_job");
    need(bool(hooks.start_coordinator), "start_coordinator");
    need(bool(hooks.initialize_app_core), "initialize_app_core");
    need(bool(hooks.create_tray_icon), "create_tray_icon");
    need(bool(hooks.import_link), "import_link");
    need(bool(hooks.rebuild_dictionaries), "rebuild_dictionaries");
    need(bool(hooks.grammar_prewarm), "grammar_prewarm");
    need(bool(hooks.accelerator_warmup), "accelerator_warmup");
    need(bool(hooks.tray_icon_shown), "tray_icon_shown");
    need(bool(hooks.any_model_downloaded), "any_model_downloaded");
    need(bool(hooks.consent_reader), "consent_reader");
    need(bool(hooks.initialize_shortcuts), "initialize_shortcuts");
    need(bool(hooks.main_window_hidden), "main_window_hidden");
    need(bool(hooks.tray_icon_idle), "tray_icon_idle");
    need(bool(hooks.send_coordinator_input), "send_coordinator_input");
    need(bool(hooks.cancel_current_operation), "cancel_current_operation");
    return unset;
}

} // namespace corvane
