#include "lib/startup_hooks.h"

#include "lib/core_init.h"
#include "lib/phrase_startup.h"

namespace corvane {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    // The subsystems reached through these hooks add themselves here as they arrive.
    add_transcription_hooks(hooks);
    add_phrase_hooks(hooks);
    return hooks;
}

} // namespace corvane
