#pragma once
#include <string_view>

namespace common {

// Writes the message and a line end to standard error and ends the process with exit code 101,
// without running destructors (other threads may still be alive). The steps registered with
// before_fatal_exit run first (once, even when one of them ends in fatal again).
[[noreturn]] void fatal(std::string_view message);

// Registers a step that must run before a fatal exit, such as saving a pending settings change.
// Steps run in the order registered; registering the same function again adds nothing.
void before_fatal_exit(void (*step)());

} // namespace common
