#include "commands/usage.h"

#include "managers/usage/usage_counter.h"
#include "managers/usage/usage_queries.h"

namespace corvane::commands {

common::Result<common::ojson> get_usage_summary(UsageCounter& usage, std::uint32_t days) {
    auto summary = request_usage_summary(usage, days);
    if (!summary) return std::unexpected(summary.error());
    return to_json(*summary);
}

common::Result<common::ojson> get_phrase_usage(UsageCounter& usage) {
    auto rows = request_phrase_usage(usage);
    if (!rows) return std::unexpected(rows.error());
    common::ojson out = common::ojson::array();
    for (const auto& row : *rows) out.push_back(to_json(row));
    return out;
}

common::Status reset_usage_stats(UsageCounter& usage) {
    if (auto reset = request_usage_reset(usage); !reset) return reset;
    usage.notify_usage_changed();
    return {};
}

void change_usage_counts_setting(UsageCounter& usage, bool enabled, const SettingsChange& change) {
    change([enabled](AppSettings& s) { s.usage_counts_enabled = enabled; });
    usage.set_enabled(enabled);
}

} // namespace corvane::commands
