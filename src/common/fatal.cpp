#include "common/fatal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace common {
namespace {

std::mutex g_mu;
std::vector<void (*)()> g_steps;
std::atomic<void (*)(std::string_view)> g_reporter{nullptr};
std::atomic<bool> g_exiting{false};

} // namespace

void before_fatal_exit(void (*step)()) {
    std::lock_guard l(g_mu);
    if (std::find(g_steps.begin(), g_steps.end(), step) == g_steps.end()) g_steps.push_back(step);
}

void set_fatal_reporter(void (*reporter)(std::string_view message)) { g_reporter.store(reporter); }

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // The first fatal reports and runs the steps; one that ends in fatal again (or another thread's)
    // only exits.
    if (!g_exiting.exchange(true)) {
        if (auto report = g_reporter.load()) {
            try {
                report(message);
            } catch (...) {
                // Ending anyway.
            }
        }
        std::vector<void (*)()> steps;
        {
            std::lock_guard l(g_mu);
            steps = g_steps;
        }
        for (auto step : steps) {
            try {
                step();
            } catch (...) {
                // Ending anyway.
            }
        }
    }
    std::fflush(stdout);
    _exit(101);
}

} // namespace common
