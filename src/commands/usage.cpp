#include "commands/usage.h"

#include "managers/usage/usage_counter.h"
#include "settings/settings.h"

namespace corvane::commands {

common::Result<UsageSummary> get_usage_summary(std::uint32_t days, ipc::State<UsageCounter> usage) {
    return request_usage_summary(*usage, days);
}

common::Result<std::vector<PhraseUsage>> get_phrase_usage(ipc::State<UsageCounter> usage) {
    return request_phrase_usage(*usage);
}

common::Status reset_usage_stats(ipc::State<UsageCounter> usage) {
    if (auto reset = request_usage_reset(*usage); !reset) return reset;
    usage->notify_usage_changed();
    return {};
}

common::Status change_usage_counts_setting(bool enabled, ipc::State<UsageCounter> usage) {
    if (auto st = save_settings([enabled](AppSettings& s) { s.usage_counts_enabled = enabled; }); !st) return st;
    usage->set_enabled(enabled);
    return {};
}

} // namespace corvane::commands
