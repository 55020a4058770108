#pragma once
// The home page's usage commands: the summary of recent days, the phrase counts, the reset and the
// counting switch. The first three wait at most 3 s for the usage writer.
#include "commands/settings_change.h"
#include "common/json_out.h"
#include "common/result.h"

#include <cstdint>

namespace corvane {
class UsageCounter;
}

namespace corvane::commands {

// UsageSummary as JSON; `days` is clamped to 1..400.
common::Result<common::ojson> get_usage_summary(UsageCounter& usage, std::uint32_t days);
// The phrase counts, most inserted first.
common::Result<common::ojson> get_phrase_usage(UsageCounter& usage);
// Clears every count and starts counting today; "usage-changed" after success.
common::Status reset_usage_stats(UsageCounter& usage);
// Stores `usage_counts_enabled` and switches the counter; no event.
void change_usage_counts_setting(UsageCounter& usage, bool enabled,
                                 const SettingsChange& change = change_stored_settings);

} // namespace corvane::commands
