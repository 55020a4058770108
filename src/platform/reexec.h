#pragma once
// Starting the program again in place of the running one.
#include "common/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform {

// Replaces the running process by `exe` run with `argv` (argv[0] first). No descriptor but
// standard input, output and error is handed down to the new program. Returns only when the
// program could not be started, with why.
common::Status exec_replacing(const std::filesystem::path& exe, const std::vector<std::string>& argv);

} // namespace corvane::platform
