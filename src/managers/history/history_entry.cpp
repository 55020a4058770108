#include "managers/history/history_entry.h"

#include <fmt/core.h>

#include <ctime>
#include <locale.h>

namespace corvane {

common::ojson to_json(const HistoryEntry& e) {
    return {{"id", e.id},
            {"file_name", e.file_name},
            {"timestamp", e.timestamp},
            {"saved", e.saved},
            {"title", e.title},
            {"transcription_text", e.transcription_text},
            {"post_processed_text", common::json_opt(e.post_processed_text)},
            {"post_process_prompt", common::json_opt(e.post_process_prompt)},
            {"post_process_requested", e.post_process_requested}};
}

common::ojson to_json(const PaginatedHistory& page) {
    common::ojson entries = common::ojson::array();
    for (const auto& e : page.entries) entries.push_back(to_json(e));
    return {{"entries", std::move(entries)}, {"has_more", page.has_more}};
}

common::ojson to_json(const HistoryUpdatePayload& p) {
    using Action = HistoryUpdatePayload::Action;
    common::ojson out;
    switch (p.action) {
    case Action::Added: out["action"] = "added"; break;
    case Action::Updated: out["action"] = "updated"; break;
    case Action::Deleted: out["action"] = "deleted"; break;
    case Action::Toggled: out["action"] = "toggled"; break;
    }
    if (const auto* entry = std::get_if<HistoryEntry>(&p.subject))
        out["entry"] = to_json(*entry);
    else
        out["id"] = std::get<std::int64_t>(p.subject);
    return out;
}

std::string format_history_title(std::int64_t timestamp) {
    // Month names and AM/PM of the C locale, whatever locale the process runs in.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm tm{};
    char buf[96];
    if (c_locale && ::localtime_r(&t, &tm)) {
        const std::size_t n = ::strftime_l(buf, sizeof buf, "%B %e, %Y - %l:%M%p", &tm, c_locale);
        if (n > 0) return std::string(buf, n);
    }
    return fmt::format("Recording {}", timestamp);
}

} // namespace corvane
