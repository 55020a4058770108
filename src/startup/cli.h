#pragma once
// The command line: parsed once by the entry point into CliArgs, before anything else happens.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct CliArgs {
    bool start_hidden = false;
    bool no_tray = false;
    bool toggle_transcription = false;
    bool toggle_post_process = false;
    bool cancel = false;
    bool debug = false;
    std::optional<std::filesystem::path> transcribe_file;
    std::optional<std::string> model;
    std::optional<std::uint64_t> device_index;
    bool list_devices = false;
    bool list_models = false;
    std::optional<std::uint64_t> repeat;
    bool json = false;
    std::optional<std::string> deep_link;

    bool operator==(const CliArgs&) const = default;
};

// A run is headless (a command-line job, no window) exactly when one of these is asked for.
bool is_headless(const CliArgs& args);

// The result of parsing: a complete record, or what to print and the exit code
// (help: 0 with the help text for standard output; a parse error: 2 with the message for standard error).
struct CliOutcome {
    std::optional<CliArgs> args;
    int exit_code = 0;
    std::string out;
    std::string err;
};

// argv[0] is the program path; it names the program in the usage line.
CliOutcome parse_command_line(const std::vector<std::string>& argv);

// Parses the process's command line; on help or a parse error prints and ends the process.
CliArgs parse_process_command_line(int argc, char** argv);

} // namespace corvane
