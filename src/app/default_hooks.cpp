#include "app/default_hooks.h"

#include "proofreading/dictionary_packs.h"
#include "proofreading/grammar.h"
#include "command_table/ipc_hooks.h"
#include "app/core_init.h"
#include "app/phrase_startup.h"
#include "app/shortcut_hooks.h"

namespace corvane {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    // The subsystems reached through these hooks add themselves here as they arrive.
    add_transcription_hooks(hooks);
    add_phrase_hooks(hooks);
    hooks.rebuild_dictionaries = [](const std::filesystem::path& dir, const std::vector<std::string>& enabled) {
        rebuild_jargon_dictionary(dir, enabled);
    };
    hooks.grammar_prewarm = [] { grammar::prewarm(); };
    add_ipc_hooks(hooks);
    add_shortcut_hooks(hooks);
    return hooks;
}

} // namespace corvane
