#include "platform/spawn.h"

#include <fmt/core.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::platform {

common::Result<ProcessOutput> run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                          std::size_t max_output) {
    if (argv.empty()) return common::err("no program given");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return common::err(fmt::format("pipe: {}", std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return common::err(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
    }

    ProcessOutput result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool exited = false, pipe_open = true;
    int status = 0;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            return common::err(fmt::format("{} did not finish within {} ms", argv[0], limit.count()));
        }
        if (pipe_open) {
            pollfd p{out[0], POLLIN, 0};
            // Short waits: a program may leave a child behind that keeps the pipe open.
            if (::poll(&p, 1, int(std::min<long>(left.count(), 50))) > 0) {
                char buf[4096];
                const ssize_t n = ::read(out[0], buf, sizeof(buf));
                if (n > 0) {
                    const std::size_t room = max_output - std::min(max_output, result.output.size());
                    result.output.append(buf, std::min<std::size_t>(room, std::size_t(n)));
                } else if (n == 0) {
                    pipe_open = false;
                }
            }
        } else {
            ::usleep(10000);
        }
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) exited = true;
    }
    ::close(out[0]);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace corvane::platform
