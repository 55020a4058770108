#include "app/exit_signals.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "shell/app.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace corvane {
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler writes the signal's number into (the only thing a signal
// handler may safely do here).
int g_signal_pipe = -1;

extern "C" void on_exit_signal(int signal) {
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(signal);
    (void)!write(g_signal_pipe, &n, 1);
    errno = saved;
}

} // namespace

void end_on_exit_signals(shell::App& app) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        common::log::error(kLogTarget, "Cannot watch for exit signals: {}", std::strerror(errno));
        return;
    }
    g_signal_pipe = fds[1];
    struct sigaction action {};
    action.sa_handler = &on_exit_signal;
    sigemptyset(&action.sa_mask);
    // The handler goes after the first signal: a second one ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int s : kExitSignals) sigaction(s, &action, nullptr);
    std::weak_ptr<shell::App> weak = app.weak_from_this();
    common::spawn_named("corvane-signals", kLogTarget, [weak, read_end = fds[0]] {
        unsigned char n = 0;
        ssize_t got;
        while ((got = read(read_end, &n, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) return;
        common::log::info(kLogTarget, "Received signal {}; quitting", static_cast<int>(n));
        if (auto app = weak.lock()) app->exit(0);
    }).detach();
}

} // namespace corvane
