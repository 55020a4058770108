#pragma once
// Private usage counts: words dictated, dictations and inserted phrases per local day, and how often
// each phrase was inserted. The shared UsageCounter is the only way in: `record` queues a message for
// the writer thread "corvane-usage", which alone owns the connection to usage.db and stores each
// record in one transaction; queries and the reset run on that thread as jobs (usage_queries.h).
// Recording never waits for the database.
#include "common/channel.h"
#include "common/clock.h"
#include "common/result.h"
#include "managers/usage/usage_dates.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
}

namespace corvane {

namespace shell {
class App;
}

// One dictation's counts, stamped with the moment the text reached the user.
struct UsageRecord {
    std::vector<std::int64_t> phrase_ids; // in the caller's order; an id listed twice counts twice
    LocalDateTime when;
    std::uint32_t words = 0;
    std::uint32_t dictations = 0; // 1 when words > 0
};

// A one-shot job run on the writer thread with its connection, or with null when the store is
// unavailable. It answers its requester itself.
using UsageJob = std::move_only_function<void(SQLite::Database*)>;
using UsageMessage = std::variant<UsageRecord, UsageJob>;

// Starts the writer's body on a thread of its own; an error when no thread could be made.
using UsageThreadStarter = std::function<common::Status(std::function<void()> body)>;

// The writer's stack (2 MiB, the program's default for its own threads).
inline constexpr std::size_t kUsageWriterStackBytes = 0x200000;
// How long a query waits for the writer's answer.
inline constexpr std::chrono::seconds kUsageReplyLimit{3};

struct UsageEnv {
    std::optional<std::filesystem::path> db_path; // none: the writer runs without a store
    std::function<void()> notify_changed{};       // emits "usage-changed"; may be empty
    std::shared_ptr<common::Clock> clock{};       // the real clock when null
    UsageThreadStarter start_thread{};            // the detached "corvane-usage" thread when empty
    std::chrono::nanoseconds reply_limit = kUsageReplyLimit;
};

class UsageCounter {
public:
    // Starts the writer and returns the counter; never fails. When the thread cannot be started the
    // counter is still returned and every later send fails.
    static std::shared_ptr<UsageCounter> start(UsageEnv env, bool enabled);
    // The program's counter: usage.db in the data folder (no store without one), "usage-changed" to
    // every window of the application, the switch from the `usage_counts_enabled` setting.
    static std::shared_ptr<UsageCounter> start_for(shell::App& app, const common::Result<std::filesystem::path>& data_dir);

    UsageCounter(const UsageCounter&) = delete;
    UsageCounter& operator=(const UsageCounter&) = delete;

    // Queues one record (words capped at 2^32 - 1). Nothing happens with 0 words and no phrase ids,
    // or while counting is switched off.
    void record(const LocalDateTime& when, std::uint64_t words, const std::vector<std::int64_t>& phrase_ids);
    // Queues one message; false when the writer is gone (the message is dropped).
    bool send(UsageMessage message);

    bool enabled() const { return enabled_.load(); }
    void set_enabled(bool on) { enabled_.store(on); }

    void notify_usage_changed() const;
    const common::Clock& clock() const { return *clock_; }
    std::shared_ptr<common::Clock> shared_clock() const { return clock_; }
    std::chrono::nanoseconds reply_limit() const { return reply_limit_; }

private:
    UsageCounter(common::Sender<UsageMessage> sender, bool enabled, std::function<void()> notify,
                 std::shared_ptr<common::Clock> clock, std::chrono::nanoseconds reply_limit);

    std::mutex sender_mu_;
    common::Sender<UsageMessage> sender_; // guarded by sender_mu_
    std::atomic<bool> enabled_;
    std::function<void()> notify_;
    std::shared_ptr<common::Clock> clock_;
    std::chrono::nanoseconds reply_limit_;
};

// The body of the writer thread: opens the store, then handles messages in arrival order until
// every sender is gone.
void run_usage_writer(std::optional<std::filesystem::path> db_path, common::Receiver<UsageMessage> messages,
                      std::function<void()> notify, std::shared_ptr<common::Clock> clock);

// Deletes the daily rows dated before day - 400 days (that day itself stays).
common::Status prune_usage_days(SQLite::Database& db, LocalDate day);
// The day a prune on `today` counts back from, by the days stored up to today, never by the clock
// alone: the newest of them, unless stored days stand apart from the days before them (a gap of
// missed days longer than the stored days that follow it), then the day before the oldest such gap.
// A clock that jumps ahead and comes back thus deletes no stored day, however far it jumped; the
// days after a real break are confirmed once they are as long as the break. Both cases are logged.
// Today itself when nothing is stored up to today.
common::Result<LocalDate> usage_prune_anchor(SQLite::Database& db, LocalDate today);
// prune_usage_days from usage_prune_anchor: the prune the writer runs at start and on a new day.
common::Status prune_usage_history(SQLite::Database& db, LocalDate today);

// Rolls back the connection's open transaction, if any (its own failure is ignored).
void rollback_usage_transaction(SQLite::Database& db);

// The registered counter, or null when none is registered.
std::shared_ptr<UsageCounter> try_usage_counter(const shell::App& app);

} // namespace corvane
