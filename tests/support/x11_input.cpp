#include "support/x11_input.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {

int xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
    env_text.push_back("DISPLAY=" + display);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start xdotool");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("xdotool did not end");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {
std::atomic<int> g_windows{0};
}

EntryWindow::EntryWindow(const std::string& display) {
    const std::string title = "vemtra-entry-" + std::to_string(::getpid()) + "-" + std::to_string(g_windows++);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{(binary_dir() / "tests" / "gtk_entry_window").string(), title},
        std::map<std::string, std::optional<std::string>>{{"DISPLAY", display}, {"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}},
        dir_.path());
    if (!eventually([&] { return has_line("ready"); }, std::chrono::seconds(30)))
        throw std::runtime_error("the entry window did not show: " + process_->err());
    // Under a window manager the window may not be managed yet when it is first asked for.
    if (!eventually([&] { return xdotool(display, {"search", "--sync", "--name", title, "windowfocus", "--sync"}) == 0; },
                    std::chrono::seconds(30)))
        throw std::runtime_error("the entry window could not be focused");
}

std::vector<std::string> EntryWindow::lines() const {
    std::vector<std::string> out;
    std::istringstream in(process_->out());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool EntryWindow::has_line(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

} // namespace test_support
