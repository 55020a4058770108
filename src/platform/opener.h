#pragma once
// Opens a link or a folder with the user's own program (xdg-open).
#include "common/result.h"

#include <string>

namespace corvane::platform {

// Starts xdg-open with the target as its one argument, without waiting for the program it starts.
common::Status open_with_system(const std::string& target);

} // namespace corvane::platform
