#include "app/startup_hooks.h"

namespace corvane {

std::vector<std::string_view> unset_startup_hooks(const StartupHooks& hooks) {
    std::vector<std::string_view> unset;
#define CORVANE_STARTUP_HOOK_UNSET(type, name)                                                                   \
    if (!hooks.name) unset.push_back(#name);
    CORVANE_STARTUP_HOOKS(CORVANE_STARTUP_HOOK_UNSET)
#undef CORVANE_STARTUP_HOOK_UNSET
    return unset;
}

} // namespace corvane
