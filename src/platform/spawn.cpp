#include "platform/spawn.h"

#include <fmt/core.h>

#include <array>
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
namespace {

struct SpawnPlan {
    std::string program;
    std::vector<std::string> argv;
    bool search_path = false;
    bool capture_err = false;
    bool own_group = false;
    std::chrono::milliseconds limit{0};
    std::size_t max_output = 0;
};

struct Spawned {
    bool timed_out = false;
    int status = 0;
    std::string out, err;
};

void append_capped(std::string& to, const char* data, std::size_t n, std::size_t cap) {
    const std::size_t room = cap - std::min(cap, to.size());
    to.append(data, std::min(room, n));
}

// Reads what the pipes hold now without waiting.
void drain_ready(std::vector<std::pair<int, std::string*>>& open, std::size_t cap) {
    for (auto& [fd, to] : open) {
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n <= 0) break;
            append_capped(*to, buf, std::size_t(n), cap);
        }
    }
}

// Starts the program and collects its output until it has exited and its pipes are closed, or
// the limit passes (then it, or its whole group, is killed). The error is strerror's text.
common::Result<Spawned> spawn_and_collect(const SpawnPlan& plan) {
    std::array<int, 2> out{-1, -1}, err{-1, -1};
    if (::pipe2(out.data(), O_CLOEXEC) != 0) return common::err(std::strerror(errno));
    if (plan.capture_err && ::pipe2(err.data(), O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return common::err(std::strerror(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (plan.capture_err) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (plan.own_group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    std::vector<char*> args;
    for (const auto& a : plan.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = plan.search_path ? ::posix_spawnp(&pid, plan.program.c_str(), &actions, &attr, args.data(), environ)
                                    : ::posix_spawn(&pid, plan.program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (plan.capture_err) ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        if (plan.capture_err) ::close(err[0]);
        return common::err(std::strerror(rc));
    }

    Spawned result;
    std::vector<std::pair<int, std::string*>> open{{out[0], &result.out}};
    if (plan.capture_err) open.push_back({err[0], &result.err});
    const auto deadline = std::chrono::steady_clock::now() + plan.limit;
    bool exited = false;
    while (!exited || !open.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(plan.own_group ? -pid : pid, SIGKILL);
            if (!exited) ::waitpid(pid, &result.status, 0);
            result.timed_out = true;
            break;
        }
        if (!open.empty()) {
            std::vector<pollfd> fds;
            for (const auto& [fd, _] : open) fds.push_back({fd, POLLIN, 0});
            // Short waits: the exit is checked between them.
            if (::poll(fds.data(), fds.size(), int(std::min<long>(left.count(), 20))) > 0) {
                for (std::size_t i = fds.size(); i-- > 0;) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    char buf[4096];
                    const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
                    if (n > 0) {
                        append_capped(*open[i].second, buf, std::size_t(n), plan.max_output);
                    } else if (n == 0 || errno != EINTR) {
                        ::close(fds[i].fd);
                        open.erase(open.begin() + std::ptrdiff_t(i));
                    }
                }
            }
        } else {
            ::usleep(10000);
        }
        if (!exited && ::waitpid(pid, &result.status, WNOHANG) == pid) {
            exited = true;
            // run_process stops at the program's exit (a child it left behind may hold the pipe),
            // after what is already written has been read.
            if (!plan.own_group) {
                drain_ready(open, plan.max_output);
                break;
            }
        }
    }
    for (const auto& [fd, _] : open) ::close(fd);
    return result;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

common::Result<ProcessOutput> run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                          std::size_t max_output) {
    if (argv.empty()) return common::err("no program given");
    SpawnPlan plan{argv[0], argv, true, false, false, limit, max_output};
    auto r = spawn_and_collect(plan);
    if (!r) return common::err(fmt::format("cannot start {}: {}", argv[0], r.error()));
    if (r->timed_out) return common::err(fmt::format("{} did not finish within {} ms", argv[0], limit.count()));
    return ProcessOutput{exit_code_of(r->status), std::move(r->out)};
}

common::Result<ProgramRun> run_program_at(const std::filesystem::path& path, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit, std::size_t max_output) {
    SpawnPlan plan{path.string(), {path.string()}, false, true, true, limit, max_output};
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    auto r = spawn_and_collect(plan);
    if (!r) return std::unexpected(r.error());
    return ProgramRun{r->timed_out, exit_code_of(r->status), std::move(r->out), std::move(r->err)};
}

} // namespace corvane::platform
