#pragma once
// The updater: Linux packages bring the program's updates, so there is no channel to check or
// download from. Its commands answer that at once and open no connection.
#include "shell/plugin.h"

#include <memory>
#include <string_view>

namespace corvane::shell {

inline constexpr std::string_view kNoUpdateChannel = "This build has no update channel; updates come with its package.";

// Answers plugin:updater|check, download and download_and_install.
std::unique_ptr<Plugin> updater_plugin();

} // namespace corvane::shell
