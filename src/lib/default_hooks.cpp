#include "lib/default_hooks.h"

#include "corvane/dictionary_packs.h"
#include "corvane/grammar.h"
#include "ipc/startup.h"
#include "lib/core_init.h"
#include "lib/phrase_startup.h"
#include "lib/shortcut_hooks.h"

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
