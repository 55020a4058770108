#include "platform/desktop.h"

#include <fmt/core.h>

namespace corvane::platform {

bool focus_left_target(std::string_view error) { return error.ends_with(kFocusLeftTarget); }

std::optional<std::string> untypable_text_error(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::string("Text contains a NUL character");
    return std::nullopt;
}

AutomationFailure automation_unsupported() { return {AutomationFailure::Kind::Unsupported, {}}; }

AutomationFailure automation_call_failed(std::string_view call, std::uint32_t code) {
    return {AutomationFailure::Kind::Failed, fmt::format("{}: 0x{:08x}", call, code)};
}

AutomationFailure automation_failed(std::string text) { return {AutomationFailure::Kind::Failed, std::move(text)}; }

} // namespace corvane::platform
