#include "support/log_capture.h"

#include <mutex>

namespace test_support {
namespace {

std::mutex g_mu;
std::vector<LogRecord> g_records;

bool capture_enabled(common::log::Level, std::string_view) { return true; }

void capture_sink(common::log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_mu);
    g_records.push_back({level, std::string(target), std::string(message)});
}

} // namespace

LogCapture::LogCapture() {
    clear();
    common::log::install(&capture_enabled, &capture_sink);
}

LogCapture::~LogCapture() { common::log::install(nullptr, nullptr); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(g_mu);
    return g_records;
}

std::vector<std::string> LogCapture::messages(common::log::Level level, std::string_view target_prefix) const {
    std::lock_guard lock(g_mu);
    std::vector<std::string> out;
    for (const auto& r : g_records)
        if (r.level == level && std::string_view(r.target).starts_with(target_prefix)) out.push_back(r.message);
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(g_mu);
    g_records.clear();
}

} // namespace test_support
