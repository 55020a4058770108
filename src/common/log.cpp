#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace common::log {
namespace {

bool default_enabled(Level level, std::string_view) { return level <= Level::Info; }

void default_sink(Level level, std::string_view target, std::string_view message) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fprintf(stderr, "[%.*s %.*s] %.*s\n", int(level_name(level).size()), level_name(level).data(),
                 int(target.size()), target.data(), int(message.size()), message.data());
}

std::atomic<EnabledFn> g_enabled{&default_enabled};
std::atomic<SinkFn> g_sink{&default_sink};

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "INFO";
}

void install(EnabledFn enabled, SinkFn sink) {
    g_enabled.store(enabled ? enabled : &default_enabled);
    g_sink.store(sink ? sink : &default_sink);
}

bool enabled(Level level, std::string_view target) { return g_enabled.load(std::memory_order_relaxed)(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
    g_sink.load(std::memory_order_relaxed)(level, target, message);
}

} // namespace common::log
