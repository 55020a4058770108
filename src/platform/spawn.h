#pragma once
// Starting outside programs: always with an argument vector (never through a shell), with no
// input, and within a time limit after which the program is killed.
#include "common/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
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

// How a program started by run_program_at ended.
struct ProgramRun {
    bool timed_out = false;        // the limit passed: its process group was killed
    int exit_code = -1;            // -1 when ended by a signal
    std::string out, err;          // standard output and error, each at most max_output bytes
};

// Runs the program at exactly this path (no PATH lookup, no shell) with these arguments after
// argv[0] = the path, in a process group of its own; both output streams are read while it runs.
// After `limit` the whole group (children that hold the pipes included) is killed. An error only
// when it cannot be started or waited for (the system's text).
common::Result<ProgramRun> run_program_at(const std::filesystem::path& path, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit, std::size_t max_output = 64 * 1024);

} // namespace corvane::platform
