#pragma once
// The application context the shell is built from: identity and version, the deep-link and
// updater configuration, the package information, the default window icon, the access authority
// over the shell's own commands, and the pages' files.
#include "shell/context.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace corvane {

// The pages compiled into the program.
std::shared_ptr<const shell::AssetProvider> embedded_assets();

// The shell commands the pages call, each with the windows that may call it, and the link scope.
shell::AccessAuthority app_access_authority();

// The 16 x 16 RGBA window icon, in the program's data.
const std::array<std::uint8_t, 1024>& default_window_icon_rgba();

shell::Context build_app_context(std::shared_ptr<const shell::AssetProvider> assets);

} // namespace corvane
