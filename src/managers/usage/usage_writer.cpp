// The writer thread "corvane-usage": the only connection to usage.db. It opens and migrates the
// store once, then stores every record in one transaction and runs jobs between records.
#include "common/log.h"
#include "common/migrations.h"
#include "managers/usage/usage_counter.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <array>
#include <string_view>

namespace corvane {

namespace {

constexpr std::array<std::string_view, 1> kUsageMigrations = {
    "CREATE TABLE usage_daily ("
    " date TEXT PRIMARY KEY NOT NULL,"
    " words_dictated INTEGER NOT NULL DEFAULT 0,"
    " dictations INTEGER NOT NULL DEFAULT 0,"
    " phrases_inserted INTEGER NOT NULL DEFAULT 0"
    ") STRICT;"
    "CREATE TABLE phrase_usage ("
    " phrase_id INTEGER PRIMARY KEY NOT NULL,"
    " inserted_count INTEGER NOT NULL DEFAULT 0,"
    " last_inserted_at INTEGER NOT NULL"
    ") STRICT;"
    "CREATE TABLE usage_meta ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " value TEXT NOT NULL"
    ") STRICT;",
};

constexpr int kBusyTimeoutMs = 5000;
constexpr auto kPruneKeepDays = std::chrono::days(400);
// The widest step between stored days (or from the newest stored day to today) that is not a gap:
// consecutive days.
constexpr auto kClockAheadSlack = std::chrono::days(1);

common::Result<std::unique_ptr<SQLite::Database>> open_store(const std::optional<std::filesystem::path>& path,
                                                             LocalDate today) {
    if (!path) return common::err("no app data directory");
    try {
        auto db = std::make_unique<SQLite::Database>(*path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                     kBusyTimeoutMs);
        if (auto migrated = common::apply_migrations(*db, kUsageMigrations); !migrated)
            return std::unexpected(migrated.error());
        SQLite::Statement since(*db, "INSERT OR IGNORE INTO usage_meta (key, value) VALUES ('counting_since', ?1)");
        since.bind(1, format_date(today));
        since.exec();
        if (auto pruned = prune_usage_history(*db, today); !pruned) return std::unexpected(pruned.error());
        return db;
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Status store_record(SQLite::Database& db, const UsageRecord& rec) {
    try {
        db.exec("BEGIN DEFERRED");
        SQLite::Statement day(db,
                              "INSERT INTO usage_daily (date, words_dictated, dictations, phrases_inserted) "
                              "VALUES (?1, ?2, ?3, ?4) "
                              "ON CONFLICT(date) DO UPDATE SET "
                              "words_dictated = words_dictated + excluded.words_dictated, "
                              "dictations = dictations + excluded.dictations, "
                              "phrases_inserted = phrases_inserted + excluded.phrases_inserted");
        day.bind(1, format_date(local_date(rec.when)));
        day.bind(2, static_cast<std::int64_t>(rec.words));
        day.bind(3, static_cast<std::int64_t>(rec.dictations));
        day.bind(4, static_cast<std::int64_t>(rec.phrase_ids.size()));
        day.exec();
        SQLite::Statement phrase(db,
                                 "INSERT INTO phrase_usage (phrase_id, inserted_count, last_inserted_at) "
                                 "VALUES (?1, 1, ?2) "
                                 "ON CONFLICT(phrase_id) DO UPDATE SET "
                                 "inserted_count = inserted_count + 1, "
                                 "last_inserted_at = MAX(last_inserted_at, excluded.last_inserted_at)");
        for (const std::int64_t id : rec.phrase_ids) {
            phrase.reset();
            phrase.bind(1, id);
            phrase.bind(2, rec.when.unix_seconds());
            phrase.exec();
        }
        db.exec("COMMIT");
        return {};
    } catch (const std::exception& e) {
        rollback_usage_transaction(db);
        return common::err(e.what());
    }
}

// The writer's state between messages.
class UsageWriter {
public:
    UsageWriter(std::optional<std::filesystem::path> path, std::function<void()> notify,
                std::shared_ptr<common::Clock> clock)
        : notify_(std::move(notify)), clock_(std::move(clock)) {
        auto db = open_store(path, local_today(*clock_));
        if (db)
            db_ = std::move(*db);
        else
            common::log::warn(kLogTarget, "Usage counter unavailable (could not open the store): {}", db.error());
        current_day_ = local_today(*clock_);
    }

    void handle(UsageMessage& message) {
        if (auto* job = std::get_if<UsageJob>(&message)) {
            (*job)(db_.get());
            return;
        }
        if (db_) handle_record(std::get<UsageRecord>(message));
    }

private:
    void handle_record(const UsageRecord& rec) {
        move_to_day(local_date(rec.when));
        if (auto stored = store_record(*db_, rec); !stored) {
            common::log::warn(kLogTarget, "Usage counter: could not save counts: {}", stored.error());
            return;
        }
        if (notify_) notify_();
    }

    // A record of a later day prunes once. The day pruned on is never later than the writer's own
    // today, so a record stamped far ahead cannot delete the counts of the summary window, and the
    // prune counts back by the stored days (usage_prune_anchor), so neither can a clock that jumped.
    void move_to_day(LocalDate record_day) {
        if (record_day <= current_day_) return;
        const LocalDate prune_day = std::min(record_day, local_today(*clock_));
        if (auto pruned = prune_usage_history(*db_, prune_day); !pruned)
            common::log::warn(kLogTarget, "Usage counter: prune failed: {}", pruned.error());
        current_day_ = std::max(current_day_, prune_day);
    }

    std::unique_ptr<SQLite::Database> db_;
    LocalDate current_day_;
    std::function<void()> notify_;
    std::shared_ptr<common::Clock> clock_;
};

} // namespace

void rollback_usage_transaction(SQLite::Database& db) {
    if (sqlite3_get_autocommit(db.getHandle()) == 0) db.tryExec("ROLLBACK");
}

common::Status prune_usage_days(SQLite::Database& db, LocalDate day) {
    try {
        SQLite::Statement prune(db, "DELETE FROM usage_daily WHERE date < ?1");
        prune.bind(1, format_date(day - kPruneKeepDays));
        prune.exec();
        return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

namespace {

// Where the stored days up to today lead a prune: the newest of them, and the day the prune counts
// back from. A day that follows a gap of missed days (more than kClockAheadSlack) stands apart
// until the stored days after it span at least that gap: a clock that jumped ahead, stamped a few
// days there and came back has only those few days past the gap, so the prune counts back from
// the day before it. A real break is confirmed once the days after it are as long as the break.
struct PruneAnchor {
    LocalDate newest;
    LocalDate anchor;
};

std::optional<PruneAnchor> stored_prune_anchor(SQLite::Database& db, LocalDate today) {
    SQLite::Statement days(db, "SELECT date FROM usage_daily WHERE date <= ?1 ORDER BY date DESC");
    days.bind(1, format_date(today));
    std::optional<PruneAnchor> found;
    LocalDate later{};
    while (days.executeStep()) {
        const auto date = parse_date(days.getColumn(0).getString());
        if (!date) continue;
        if (!found) {
            found = PruneAnchor{*date, *date};
        } else {
            const auto gap = later - *date;
            if (gap > kClockAheadSlack && found->newest - later < gap) found->anchor = *date;
        }
        later = *date;
    }
    return found;
}

} // namespace

common::Result<LocalDate> usage_prune_anchor(SQLite::Database& db, LocalDate today) {
    std::optional<PruneAnchor> stored;
    try {
        stored = stored_prune_anchor(db, today);
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
    if (!stored) return today;
    if (today - stored->newest > kClockAheadSlack)
        common::log::info(kLogTarget,
                          "Usage counter: today ({}) is {} days after the newest stored counts ({}); pruning counts back "
                          "from {} instead, so a clock set ahead deletes no stored history",
                          format_date(today), (today - stored->newest).count(), format_date(stored->newest),
                          format_date(stored->anchor));
    if (stored->anchor != stored->newest)
        common::log::info(kLogTarget,
                          "Usage counter: the counts after {} stand apart from it by more days than follow them; pruning "
                          "counts back from {} until later days confirm them",
                          format_date(stored->anchor), format_date(stored->anchor));
    // Today follows on from the newest stored day: it counts as a stored day.
    if (stored->anchor == stored->newest && today - stored->newest <= kClockAheadSlack) return today;
    return stored->anchor;
}

common::Status prune_usage_history(SQLite::Database& db, LocalDate today) {
    auto anchor = usage_prune_anchor(db, today);
    if (!anchor) return std::unexpected(anchor.error());
    return prune_usage_days(db, *anchor);
}

void run_usage_writer(std::optional<std::filesystem::path> db_path, common::Receiver<UsageMessage> messages,
                      std::function<void()> notify, std::shared_ptr<common::Clock> clock) {
    UsageWriter writer(std::move(db_path), std::move(notify), std::move(clock));
    while (auto message = messages.recv()) {
        try {
            writer.handle(*message);
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "Usage counter: message failed: {}", e.what());
        }
    }
}

} // namespace corvane
