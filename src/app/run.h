#pragma once
// Start-up: from the parsed command line to the running event loop, and the end of the process.
#include "startup/cli.h"
#include "app/default_hooks.h"

#include <string>
#include <vector>

namespace corvane {

// Runs the program; does not return. `argv` is the process's argument list.
[[noreturn]] void run(CliArgs args, std::vector<std::string> argv, StartupHooks hooks = default_startup_hooks());
[[noreturn]] void run(CliArgs args, int argc, char** argv);

} // namespace corvane
