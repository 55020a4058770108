#pragma once
// Dictated text and text selected in other applications reach log lines only through
// fmt_redacted_text: the text itself when the user allowed it (the `log_content` setting), otherwise
// "[redacted: N chars]" with the number of Unicode characters.
//   common::log::info(kLogTarget, "Transcription result: {}", common::fmt_redacted_text(text));
#include <fmt/core.h>

#include <string>
#include <string_view>

namespace common {

// The process-wide log-content switch: off at start; set at start-up from the `log_content`
// setting and by the command that changes it. Readable from any thread without a lock.
bool log_content();
void set_log_content(bool on);

// Borrows the text; formats as the text or as its placeholder, whichever the switch says when the
// line is formatted.
struct RedactedText {
    std::string_view text;
};
inline RedactedText fmt_redacted_text(std::string_view text) { return RedactedText{text}; }

// The log form itself.
std::string redacted_form(std::string_view text);

} // namespace common

template <>
struct fmt::formatter<common::RedactedText> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const common::RedactedText& r, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}", common::redacted_form(r.text));
    }
};
