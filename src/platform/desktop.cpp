#include "platform/desktop.h"

#include <fmt/core.h>

#include <algorithm>
#include <span>

namespace corvane::platform {

bool focus_left_target(std::string_view error) { return error.ends_with(kFocusLeftTarget); }

std::optional<std::string> untypable_text_error(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::string("Text contains a NUL character");
    return std::nullopt;
}

namespace {

// The encodings of a text, the preferred first.
constexpr std::array<std::string_view, 7> kTextTargets = {
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "STRING", "TEXT", "text/plain", "COMPOUND_TEXT"};
// Targets that describe the selection instead of holding its contents.
constexpr std::array<std::string_view, 8> kMetaTargets = {"TARGETS",     "MULTIPLE",        "TIMESTAMP",        "DELETE",
                                                          "SAVE_TARGETS", "INSERT_PROPERTY", "INSERT_SELECTION", "SAVE"};

bool listed(std::span<const std::string_view> list, std::string_view target) {
    return std::find(list.begin(), list.end(), target) != list.end();
}

} // namespace

bool is_clipboard_text_target(std::string_view target) { return listed(kTextTargets, target); }

ClipboardContents keep_clipboard_targets(const std::vector<std::string>& offered, const ClipboardTargetReader& read) {
    std::vector<std::string> order;
    for (std::string_view text : kTextTargets)
        if (std::find(offered.begin(), offered.end(), text) != offered.end()) order.emplace_back(text);
    for (const auto& target : offered)
        if (!is_clipboard_text_target(target) && !listed(kMetaTargets, target) &&
            std::find(order.begin(), order.end(), target) == order.end())
            order.push_back(target);
    ClipboardContents kept;
    std::size_t used = 0;
    bool text_too_large = false;
    for (const auto& target : order) {
        const bool text = is_clipboard_text_target(target);
        if (text && text_too_large) continue;
        auto bytes = read(target, kClipboardSaveLimit - used);
        if (!bytes) {
            if (bytes.error() == ClipboardReadFailure::TooLarge && text) text_too_large = true;
            continue;
        }
        used += bytes->size();
        kept.targets.emplace_back(target, std::move(*bytes));
    }
    return kept;
}

AutomationFailure automation_unsupported() { return {AutomationFailure::Kind::Unsupported, {}}; }

AutomationFailure automation_call_failed(std::string_view call, std::uint32_t code) {
    return {AutomationFailure::Kind::Failed, fmt::format("{}: 0x{:08x}", call, code)};
}

AutomationFailure automation_failed(std::string text) { return {AutomationFailure::Kind::Failed, std::move(text)}; }

} // namespace corvane::platform
