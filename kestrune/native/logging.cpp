#include "kestrune/native/logging.h"

#include "kestrune/native/api.h"

#include "common/log.h"
#include "common/redact.h"
#include "common/unicode.h"

#include <optional>
#include <string>

namespace kestrune::native {
namespace {

std::optional<common::log::Level> level_for(std::uint32_t level) {
    switch (level) {
    case 1: return common::log::Level::Info;
    case 2: return common::log::Level::Warn;
    case 3: return common::log::Level::Error;
    case 4: return common::log::Level::Debug;
    case 5: return common::log::Level::Info;
    default: return std::nullopt;
    }
}

} // namespace

void native_log_callback(std::uint32_t level, const char* text, void*) {
    if (!text) return;
    auto mapped = level_for(level);
    if (!mapped || !common::log::enabled(*mapped, kLogTarget)) return;
    std::string line = common::utf8_lossy(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    common::log::write(*mapped, kLogTarget, common::redacted_form(line));
}

void set_log_callback() {
    if (const detail::Api* a = detail::api()) a->log_set(&native_log_callback, nullptr);
}

} // namespace kestrune::native
