#pragma once
// A program started by a test with its own environment additions; standard output and error go to
// files that the test reads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    struct Limits {
        // RLIMIT_FSIZE of the program: every regular file it writes, its standard output and error
        // files included, stays below it.
        std::optional<std::uint64_t> file_size;
    };
    // env: variables to set (nullopt removes one) on top of the test's own environment.
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                 std::filesystem::path output_dir, Limits limits = {});
    ~ChildProcess(); // kills the program when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit code (-1 for a signal), or nullopt when it did not end within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running();
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_, err_;
};

// Waits (within the limit) until pred() holds, checking every few milliseconds.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace test_support
