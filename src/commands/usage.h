#pragma once
// The home page's usage commands: the summary of recent days, the phrase counts, the reset and the
// counting switch. The first three wait at most 3 s for the usage writer.
#include "common/result.h"
#include "ipc/command.h"
#include "managers/usage/usage_queries.h"

#include <cstdint>
#include <vector>

namespace corvane {
class UsageCounter;
}

namespace corvane::commands {

// The window is `days` clamped to 1..400, ending today.
common::Result<UsageSummary> get_usage_summary(std::uint32_t days, ipc::State<UsageCounter> usage);
// The phrase counts, most inserted first.
common::Result<std::vector<PhraseUsage>> get_phrase_usage(ipc::State<UsageCounter> usage);
// Clears every count and starts counting today; "usage-changed" after success.
common::Status reset_usage_stats(ipc::State<UsageCounter> usage);
// Stores `usage_counts_enabled` and, once stored, switches the counter; no event.
common::Status change_usage_counts_setting(bool enabled, ipc::State<UsageCounter> usage);

} // namespace corvane::commands
