#pragma once
#include <string_view>

namespace common {

// Writes the message and a line end to standard error and ends the process with exit code 101,
// without running destructors (other threads may still be alive).
[[noreturn]] void fatal(std::string_view message);

} // namespace common
