#pragma once
#include "common/result.h"

#include <filesystem>

namespace corvane::platform {

// The running executable's path, read from /proc/self/exe.
common::Result<std::filesystem::path> current_exe();

} // namespace corvane::platform
