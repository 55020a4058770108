#include "support/log_gate.h"

#include "common/log.h"

#include <condition_variable>
#include <mutex>

namespace test_support {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::string g_prefix;
bool g_armed = false;
bool g_held = false;

bool gate_enabled(common::log::Level, std::string_view) { return true; }

void gate_sink(common::log::Level, std::string_view, std::string_view message) {
    std::unique_lock lock(g_mu);
    if (!g_armed || g_held || !message.starts_with(g_prefix)) return; // one thread is held, the others pass
    g_held = true;
    g_cv.notify_all();
    g_cv.wait(lock, [] { return !g_armed; });
}

} // namespace

LogGate::LogGate(std::string prefix) {
    {
        std::lock_guard lock(g_mu);
        g_prefix = std::move(prefix);
        g_armed = true;
        g_held = false;
    }
    common::log::install(&gate_enabled, &gate_sink);
}

LogGate::~LogGate() {
    release();
    common::log::install(nullptr, nullptr);
}

bool LogGate::held() const {
    std::lock_guard lock(g_mu);
    return g_held && g_armed;
}

void LogGate::release() {
    {
        std::lock_guard lock(g_mu);
        g_armed = false;
    }
    g_cv.notify_all();
}

} // namespace test_support
