#include "app/default_hooks.h"

#include "proofreading/dictionary_packs.h"
#include "proofreading/grammar.h"
#include "app/core_init.h"
#include "app/phrase_startup.h"
#include "app/shortcut_hooks.h"
#include "commands/mic_test.h"
#include "phrases/phrase_import.h"
#include "platform/autostart.h"
#include "shell/builder.h"

namespace corvane {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    hooks.init_headless = init_headless;
    hooks.run_cli_job = run_cli_job_for;
    hooks.initialize_app_core = initialize_app_core;
    hooks.initialize_shortcuts = initialize_shortcuts;
    hooks.import_link = import_phrase_link;
    hooks.rebuild_dictionaries = [](const std::filesystem::path& dir, const std::vector<std::string>& enabled) {
        rebuild_jargon_dictionary(dir, enabled);
    };
    hooks.grammar_prewarm = [] { grammar::prewarm(); };
    hooks.accelerator_warmup = warm_up_accelerators;
    hooks.create_tray_icon = create_program_tray_icon;
    return hooks;
}

void manage_startup_state(shell::AppBuilder& builder) {
    builder.manage<PhraseImportState>(std::make_shared<PhraseImportState>());
    builder.manage(std::make_shared<commands::MicTestState>());
    builder.manage(std::make_shared<platform::AutostartManager>(platform::AutostartManager::for_this_program()));
}

} // namespace corvane
