#include "common/redact.h"

#include "common/unicode.h"

#include <atomic>

namespace common {
namespace {
std::atomic<bool> g_log_content{false};
}

bool log_content() { return g_log_content.load(std::memory_order_relaxed); }
void set_log_content(bool on) { g_log_content.store(on, std::memory_order_relaxed); }

std::string redacted_form(std::string_view text) {
    if (log_content()) return std::string(text);
    return fmt::format("[redacted: {} chars]", char_count(text));
}

} // namespace common
