#include "managers/usage/usage_queries.h"

#include "managers/usage/usage_counter.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace corvane {

namespace {

// The state a request shares with its job.
template <class T>
struct Reply {
    enum class Phase { Waiting, Running, Abandoned, Answered, Dropped };
    std::mutex mu;
    std::condition_variable cv;
    Phase phase = Phase::Waiting; // guarded by mu
    std::optional<common::Result<T>> answer;

    bool settled() const { return phase == Phase::Answered || phase == Phase::Dropped; }

    // The requester's side: waits for the answer until `limit` has passed on the clock. At the limit
    // a job that has not started is abandoned; one that runs is waited for.
    common::Result<T> await(const common::Clock& clock, std::chrono::nanoseconds limit) {
        std::unique_lock lock(mu);
        clock.wait_for(cv, lock, limit, [&] { return settled(); });
        if (phase == Phase::Waiting) {
            phase = Phase::Abandoned;
            return common::err(std::string(kUsageNoAnswer));
        }
        cv.wait(lock, [&] { return settled(); });
        if (phase == Phase::Dropped) return common::err(std::string(kUsageNoAnswer));
        return std::move(*answer);
    }
};

// The job's side. Destroyed without an answer (the writer dropped the job) it tells the requester,
// who then stops waiting.
template <class T>
class ReplyHandle {
public:
    explicit ReplyHandle(std::shared_ptr<Reply<T>> reply) : reply_(std::move(reply)) {}
    ReplyHandle(ReplyHandle&&) noexcept = default;
    ReplyHandle& operator=(ReplyHandle&&) noexcept = default;
    ~ReplyHandle() {
        if (!reply_) return;
        std::lock_guard lock(reply_->mu);
        if (reply_->phase == Reply<T>::Phase::Waiting || reply_->phase == Reply<T>::Phase::Running) {
            reply_->phase = Reply<T>::Phase::Dropped;
            reply_->cv.notify_all();
        }
    }

    // False when the requester has given up: the job must not run.
    bool begin() {
        std::lock_guard lock(reply_->mu);
        if (reply_->phase != Reply<T>::Phase::Waiting) return false;
        reply_->phase = Reply<T>::Phase::Running;
        return true;
    }
    void answer(common::Result<T> value) {
        std::lock_guard lock(reply_->mu);
        reply_->answer = std::move(value);
        reply_->phase = Reply<T>::Phase::Answered;
        reply_->cv.notify_all();
    }

private:
    std::shared_ptr<Reply<T>> reply_;
};

// Posts `work` to the writer and waits for its answer.
template <class T, class Work>
common::Result<T> ask_writer(UsageCounter& counter, Work work) {
    auto reply = std::make_shared<Reply<T>>();
    UsageJob job = [handle = ReplyHandle<T>(reply), work = std::move(work)](SQLite::Database* db) mutable {
        if (!handle.begin()) return;
        if (!db) {
            handle.answer(common::err(std::string(kUsageUnavailable)));
            return;
        }
        try {
            handle.answer(work(*db));
        } catch (const std::exception& e) {
            handle.answer(common::err(e.what()));
        }
    };
    if (!counter.send(std::move(job))) return common::err(std::string(kUsageUnavailable));
    return reply->await(counter.clock(), counter.reply_limit());
}

std::map<std::string, UsageDay> read_days(SQLite::Database& db, const std::string& first, const std::string& last) {
    SQLite::Statement rows(db,
                           "SELECT date, words_dictated, dictations, phrases_inserted FROM usage_daily "
                           "WHERE date >= ?1 AND date <= ?2");
    rows.bind(1, first);
    rows.bind(2, last);
    std::map<std::string, UsageDay> out;
    while (rows.executeStep()) {
        UsageDay day{rows.getColumn(0).getString(), rows.getColumn(1).getInt64(), rows.getColumn(2).getInt64(),
                     rows.getColumn(3).getInt64()};
        out.emplace(day.date, day);
    }
    return out;
}

std::string read_counting_since(SQLite::Database& db, const std::string& today) {
    SQLite::Statement since(db, "SELECT value FROM usage_meta WHERE key = 'counting_since'");
    return since.executeStep() ? since.getColumn(0).getString() : today;
}

std::optional<std::string> read_first_recorded_day(SQLite::Database& db) {
    SQLite::Statement first(db, "SELECT MIN(date) FROM usage_daily");
    if (!first.executeStep() || first.getColumn(0).isNull()) return std::nullopt;
    return first.getColumn(0).getString();
}

// The day counting is said to have run since: the stored start, but never after the first stored
// count nor after today. A start stored while the clock was ahead (or a store made then) would
// otherwise be a date to come, or later than counts the user sees. The stored row is left as it
// is: a clock that is behind now must not move it for good.
std::string counting_since(std::string stored, const std::optional<std::string>& first_recorded, const std::string& today) {
    if (first_recorded && *first_recorded < stored) stored = *first_recorded;
    return std::min(stored, today);
}

} // namespace

common::Result<UsageSummary> read_usage_summary(SQLite::Database& db, LocalDate today, std::uint32_t days,
                                                bool enabled) try {
    const std::uint32_t length = std::clamp<std::uint32_t>(days, 1, kUsageMaxWindowDays);
    const LocalDate first = today - std::chrono::days(length - 1);
    UsageSummary s;
    s.enabled = enabled;
    s.today = format_date(today);
    s.window_start = format_date(first);
    const auto rows = read_days(db, s.window_start, s.today);
    for (LocalDate d = first; d <= today; d += std::chrono::days(1)) {
        std::string date = format_date(d);
        auto it = rows.find(date);
        UsageDay day = it != rows.end() ? it->second : UsageDay{std::move(date), 0, 0, 0};
        s.words_dictated += day.words_dictated;
        s.dictations += day.dictations;
        s.phrases_inserted += day.phrases_inserted;
        s.days.push_back(std::move(day));
    }
    s.first_recorded_day = read_first_recorded_day(db);
    s.counting_since = counting_since(read_counting_since(db, s.today), s.first_recorded_day, s.today);
    return s;
} catch (const std::exception& e) {
    return common::err(e.what());
}

common::Result<std::vector<PhraseUsage>> read_phrase_usage(SQLite::Database& db) try {
    SQLite::Statement rows(db,
                           "SELECT phrase_id, inserted_count, last_inserted_at FROM phrase_usage "
                           "ORDER BY inserted_count DESC, last_inserted_at DESC, phrase_id");
    std::vector<PhraseUsage> out;
    while (rows.executeStep())
        out.push_back({rows.getColumn(0).getInt64(), rows.getColumn(1).getInt64(), rows.getColumn(2).getInt64()});
    return out;
} catch (const std::exception& e) {
    return common::err(e.what());
}

common::Status reset_usage(SQLite::Database& db, LocalDate today) {
    try {
        db.exec("BEGIN DEFERRED");
        db.exec("DELETE FROM usage_daily");
        db.exec("DELETE FROM phrase_usage");
        SQLite::Statement since(db,
                                "INSERT INTO usage_meta (key, value) VALUES ('counting_since', ?1) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        since.bind(1, format_date(today));
        since.exec();
        db.exec("COMMIT");
        return {};
    } catch (const std::exception& e) {
        rollback_usage_transaction(db);
        return common::err(e.what());
    }
}

common::Result<UsageSummary> request_usage_summary(UsageCounter& counter, std::uint32_t days) {
    const bool enabled = counter.enabled();
    return ask_writer<UsageSummary>(counter, [clock = counter.shared_clock(), days, enabled](SQLite::Database& db) {
        return read_usage_summary(db, local_today(*clock), days, enabled);
    });
}

common::Result<std::vector<PhraseUsage>> request_phrase_usage(UsageCounter& counter) {
    return ask_writer<std::vector<PhraseUsage>>(counter, [](SQLite::Database& db) { return read_phrase_usage(db); });
}

common::Status request_usage_reset(UsageCounter& counter) {
    return ask_writer<void>(counter, [clock = counter.shared_clock()](SQLite::Database& db) {
        return reset_usage(db, local_today(*clock));
    });
}

} // namespace corvane
