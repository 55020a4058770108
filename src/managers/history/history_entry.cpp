#include "managers/history/history_entry.h"

#include <fmt/core.h>

#include <ctime>
#include <locale.h>

namespace corvane {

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

namespace corvane::ipc {

TypeExpr IpcType<HistoryUpdatePayload>::describe(TypeCollection& c) {
    return c.reference<HistoryUpdatePayload>([](TypeCollection& inner) {
        const std::string entry = ipc::describe<HistoryEntry>(inner).name; // a reference: the type's name
        NamedType t;
        t.name = std::string(name);
        t.shape = NamedType::Shape::Custom;
        t.typescript = fmt::format("{{ action: \"added\"; entry: {0} }} | {{ action: \"updated\"; entry: {0} }} | "
                                   "{{ action: \"deleted\"; id: number }} | {{ action: \"toggled\"; id: number }}",
                                   entry);
        return t;
    });
}

common::ojson IpcType<HistoryUpdatePayload>::encode(const HistoryUpdatePayload& p) {
    using Action = HistoryUpdatePayload::Action;
    common::ojson out = common::ojson::object();
    switch (p.action) {
    case Action::Added: out["action"] = "added"; break;
    case Action::Updated: out["action"] = "updated"; break;
    case Action::Deleted: out["action"] = "deleted"; break;
    case Action::Toggled: out["action"] = "toggled"; break;
    }
    if (const auto* entry = std::get_if<HistoryEntry>(&p.subject))
        out["entry"] = ipc::encode(*entry);
    else
        out["id"] = std::get<std::int64_t>(p.subject);
    return out;
}

} // namespace corvane::ipc
