#pragma once
// The application context the shell is built from: identity, deep-link scheme, updater endpoint and
// the pages' files.
#include "shell/context.h"

#include <memory>

namespace corvane {

// The pages compiled into the program.
std::shared_ptr<const shell::AssetProvider> embedded_assets();

shell::Context build_app_context(std::shared_ptr<const shell::AssetProvider> assets);

} // namespace corvane
