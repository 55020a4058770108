#pragma once
// Questions to the usage writer: the summary of recent days, the phrase counts, and the reset. Each
// request hands a job to the writer thread and waits at most the counter's reply limit (3 s) for
// its answer. Requester and job share one state (waiting, running, abandoned, answered): a job
// whose requester gave up never runs, and a requester whose job already runs waits for its answer
// (one short transaction), so a reset reported as failed is never applied later.
#include "common/result.h"
#include "ipc/types.h"
#include "managers/usage/usage_dates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace corvane {

class UsageCounter;

inline constexpr std::string_view kUsageUnavailable = "The usage counter is not available.";
inline constexpr std::string_view kUsageNoAnswer = "The usage counter did not respond.";
// The longest summary window, in days.
inline constexpr std::uint32_t kUsageMaxWindowDays = 400;

struct UsageDay {
    std::string date;
    std::int64_t words_dictated = 0;
    std::int64_t dictations = 0;
    std::int64_t phrases_inserted = 0;
    bool operator==(const UsageDay&) const = default;
};

struct UsageSummary {
    bool enabled = false;
    std::string today;
    std::string window_start;
    std::int64_t words_dictated = 0;
    std::int64_t dictations = 0;
    std::int64_t phrases_inserted = 0;
    std::vector<UsageDay> days; // every day of the window, oldest first
    std::string counting_since;
    std::optional<std::string> first_recorded_day;
};

struct PhraseUsage {
    std::int64_t phrase_id = 0;
    std::int64_t inserted_count = 0;
    std::int64_t last_inserted_at = 0;
    bool operator==(const PhraseUsage&) const = default;
};

// The requests. Errors: kUsageUnavailable (no writer, or no store), kUsageNoAnswer (no answer in
// time, or the job was dropped), or the database's message.
common::Result<UsageSummary> request_usage_summary(UsageCounter& counter, std::uint32_t days);
common::Result<std::vector<PhraseUsage>> request_phrase_usage(UsageCounter& counter);
common::Status request_usage_reset(UsageCounter& counter);

// What the jobs run on the writer's connection. The window is `days` clamped to 1..400 and ends
// today.
common::Result<UsageSummary> read_usage_summary(SQLite::Database& db, LocalDate today, std::uint32_t days,
                                                bool enabled);
common::Result<std::vector<PhraseUsage>> read_phrase_usage(SQLite::Database& db);
common::Status reset_usage(SQLite::Database& db, LocalDate today);

} // namespace corvane

// The JSON forms, members in declaration order.
VEMTRA_IPC_RECORD(corvane::UsageDay, date, words_dictated, dictations, phrases_inserted)
VEMTRA_IPC_RECORD(corvane::UsageSummary, enabled, today, window_start, words_dictated, dictations, phrases_inserted,
                  days, counting_since, first_recorded_day)
VEMTRA_IPC_RECORD(corvane::PhraseUsage, phrase_id, inserted_count, last_inserted_at)
