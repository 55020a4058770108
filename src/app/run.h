#pragma once
// Start-up: from the parsed command line to the running event loop, and the end of the process.
#include "startup/cli.h"
#include "app/default_hooks.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane {

// A piece of the start that goes on after the set-up step, on another thread (preparing the
// databases): until it and the set-up step have finished, the start is under way, and a fatal error
// reported on the main thread is shown in the start's dialog. Call the answer once the piece is
// done (from any thread; later calls do nothing). A piece that fails reports its fatal error on
// the main thread instead.
std::function<void()> start_piece_begun();

// Runs the program; does not return. `argv` is the process's argument list.
[[noreturn]] void run(CliArgs args, std::vector<std::string> argv, StartupHooks hooks = default_startup_hooks());
[[noreturn]] void run(CliArgs args, int argc, char** argv);

} // namespace corvane
