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

// How a fatal message reaches the user besides standard error (the log; a message dialog while the
// program starts on a display). It runs once, after the message is on standard error and before the
// steps, and may wait for the user. Null: none. One reporter at a time.
void set_fatal_reporter(void (*reporter)(std::string_view message));

} // namespace common
