#include "lib/startup_hooks.h"

namespace corvane {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    // The subsystems reached through these hooks add themselves here as they arrive.
    return hooks;
}

} // namespace corvane
