#pragma once
// Starting outside programs: always with an argument vector (never through a shell), with no
// input, and within a time limit after which the program is killed.
#include "common/result.h"

#include <chrono>
#include <string>
#include <vector>

namespace corvane::platform {

struct ProcessOutput {
    int exit_code = -1;   // -1 when ended by a signal
    std::string output;   // standard output, at most max_output bytes
};

// Runs argv[0] (looked up on PATH) and waits for it; standard error is discarded.
common::Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10),
                                          std::size_t max_output = 64 * 1024);

} // namespace corvane::platform
