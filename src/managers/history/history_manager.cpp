#include "managers/history/history_manager.h"

#include "common/debug_fmt.h"
#include "common/files.h"
#include "common/log.h"
#include "common/migrations.h"
#include "common/unicode.h"
#include "ipc/typed_events.h"
#include "shell/app_events.h"
#include "shell/events.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kHistoryMigrations = {
    "CREATE TABLE IF NOT EXISTS transcription_history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "file_name TEXT NOT NULL,"
    "timestamp INTEGER NOT NULL,"
    "saved BOOLEAN NOT NULL DEFAULT 0,"
    "title TEXT NOT NULL,"
    "transcription_text TEXT NOT NULL"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
    // get_audio_file_path finds a recording's row by its file name each time the history page plays it.
    "CREATE INDEX IF NOT EXISTS transcription_history_file_name ON transcription_history (file_name);",
};

// The table in which the SQL store of earlier versions counted its migrations.
constexpr std::string_view kEarlierBookkeeping = "_sqlx_migrations";

constexpr int kBusyTimeoutMs = 5000;

constexpr std::string_view kSelectColumns =
    "SELECT id, file_name, timestamp, saved, title, transcription_text, post_processed_text, "
    "post_process_prompt, post_process_requested FROM transcription_history";

constexpr std::string_view kNoRows = "Query returned no rows";

std::string not_found(std::int64_t id) { return fmt::format("History entry {} not found", id); }

common::Result<SQLite::Database> open_db(const fs::path& path) {
    try {
        return SQLite::Database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

// Runs `body` and turns a database exception into its message.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Result<std::int32_t> read_version(SQLite::Database& db) {
    auto v = common::read_user_version(db);
    if (!v) return std::unexpected(v.error());
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return common::err(fmt::format("user version {} out of range", *v));
    return static_cast<std::int32_t>(*v);
}

// A store written by earlier versions counts its migrations in the bookkeeping table; the highest
// successful one becomes the user version, once, so the list does not run again over its schema.
common::Status adopt_earlier_bookkeeping(SQLite::Database& db) {
    bool present = false;
    try {
        SQLite::Statement probe(db, fmt::format("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='{}'",
                                                kEarlierBookkeeping));
        present = probe.executeStep() && probe.getColumn(0).getInt() != 0;
    } catch (const std::exception&) {
        present = false;
    }
    if (!present) return {};
    auto version = read_version(db);
    if (!version) return std::unexpected(version.error());
    if (*version > 0) return {};
    std::int64_t adopted = 0;
    try {
        SQLite::Statement max(db, fmt::format("SELECT COALESCE(MAX(version), 0) FROM {} WHERE success = 1",
                                              kEarlierBookkeeping));
        if (!max.executeStep()) return {};
        adopted = max.getColumn(0).getInt64();
    } catch (const std::exception&) {
        return {};
    }
    if (adopted <= 0 || adopted > std::numeric_limits<std::int32_t>::max()) return {};
    common::log::info(kLogTarget, "Moving migration tracking from the earlier {} table (version {}) to the user version",
                      kEarlierBookkeeping, adopted);
    try {
        db.exec(fmt::format("PRAGMA user_version = {}", adopted));
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
    common::log::info(kLogTarget, "Migration tracking converted: user_version set to {}", adopted);
    return {};
}

common::Status migrate(SQLite::Database& db) {
    if (auto adopted = adopt_earlier_bookkeeping(db); !adopted) return adopted;
    auto before = read_version(db);
    if (!before) return std::unexpected(before.error());
    common::log::debug(kLogTarget, "Database version before migration: {}", *before);
    if (auto migrated = common::apply_migrations(db, kHistoryMigrations); !migrated) return migrated;
    auto after = read_version(db);
    if (!after) return std::unexpected(after.error());
    if (*after > *before)
        common::log::info(kLogTarget, "Database migrated from version {} to {}", *before, *after);
    else
        common::log::debug(kLogTarget, "Database already at latest version {}", *after);
    return {};
}

} // namespace

// Writers of this process to one history file, served one at a time in the order they asked. A
// turn is one short write (a statement, or one step of a retention pass): SQLite's own busy wait
// only polls, and a writer polling beside a long pass of back-to-back steps can miss every gap
// between them until its timeout.
struct HistoryWriteTurns {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t next = 0;    // the ticket the next writer takes
    std::uint64_t serving = 0; // the ticket whose turn it is

    // The turns of the file at `db_path`, shared by every manager of this process on it.
    static std::shared_ptr<HistoryWriteTurns> of(const fs::path& db_path) {
        static std::mutex registry_mu;
        static std::map<fs::path, std::weak_ptr<HistoryWriteTurns>> registry;
        std::lock_guard lock(registry_mu);
        std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = registry[fs::absolute(db_path).lexically_normal()];
        auto turns = slot.lock();
        if (!turns) slot = turns = std::make_shared<HistoryWriteTurns>();
        return turns;
    }
};

namespace {

// Runs `write` in its turn, after every write that asked before it.
template <class F>
auto in_turn(HistoryWriteTurns& turns, F&& write) -> decltype(write()) {
    std::unique_lock lock(turns.mu);
    const std::uint64_t ticket = turns.next++;
    turns.cv.wait(lock, [&] { return turns.serving == ticket; });
    lock.unlock();
    struct PassOn {
        HistoryWriteTurns& turns;
        ~PassOn() {
            {
                std::lock_guard lock(turns.mu);
                ++turns.serving;
            }
            turns.cv.notify_all();
        }
    } pass_on{turns};
    return write();
}

// A write to the history file in its turn, a database exception turned into its message.
template <class F>
auto write_in_turn(HistoryWriteTurns& turns, F&& body) -> decltype(body()) {
    return in_turn(turns, [&] { return guarded(body); });
}

std::string column_error(SQLite::Statement& row, const char* name, std::string_view wanted) {
    const int type = row.getColumn(name).getType();
    std::string_view got = type == SQLITE_INTEGER ? "Integer"
                           : type == SQLITE_FLOAT ? "Real"
                           : type == SQLITE_TEXT  ? "Text"
                           : type == SQLITE_BLOB  ? "Blob"
                                                  : "Null";
    return fmt::format("Invalid column type {} at column {}, expected {}", got, name, wanted);
}

common::Result<std::int64_t> int_column(SQLite::Statement& row, const char* name) {
    auto col = row.getColumn(name);
    if (col.getType() != SQLITE_INTEGER) return common::err(column_error(row, name, "Integer"));
    return col.getInt64();
}

common::Result<std::optional<std::string>> text_column(SQLite::Statement& row, const char* name, bool nullable) {
    auto col = row.getColumn(name);
    if (nullable && col.isNull()) return std::optional<std::string>();
    if (col.getType() != SQLITE_TEXT) return common::err(column_error(row, name, "Text"));
    std::string text = col.getString();
    if (!common::is_valid_utf8(text)) return common::err(fmt::format("Invalid UTF-8 text in column {}", name));
    return std::optional<std::string>(std::move(text));
}

// Reads the first row of `query` (with ?1 bound to id) as an entry.
common::Result<std::optional<HistoryEntry>> query_one(SQLite::Database& db, const std::string& query,
                                                      std::optional<std::int64_t> id) {
    return guarded([&]() -> common::Result<std::optional<HistoryEntry>> {
        SQLite::Statement stmt(db, query);
        if (id) stmt.bind(1, *id);
        if (!stmt.executeStep()) return std::optional<HistoryEntry>();
        auto entry = history_entry_from_row(stmt);
        if (!entry) return std::unexpected(entry.error());
        return std::optional<HistoryEntry>(std::move(*entry));
    });
}

std::string select_where(std::string_view tail) { return fmt::format("{} {}", kSelectColumns, tail); }

// Removes the file or link itself (never what a link points to); true when removed, false when
// nothing was there.
common::Result<bool> remove_recording_file(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) return false;
    if (::unlink(path.c_str()) != 0) return common::err(std::system_category().message(errno));
    return true;
}

} // namespace

common::Result<HistoryEntry> history_entry_from_row(SQLite::Statement& row) {
    return guarded([&]() -> common::Result<HistoryEntry> {
        HistoryEntry e;
        auto id = int_column(row, "id");
        if (!id) return std::unexpected(id.error());
        auto file_name = text_column(row, "file_name", false);
        if (!file_name) return std::unexpected(file_name.error());
        auto timestamp = int_column(row, "timestamp");
        if (!timestamp) return std::unexpected(timestamp.error());
        auto saved = int_column(row, "saved");
        if (!saved) return std::unexpected(saved.error());
        auto title = text_column(row, "title", false);
        if (!title) return std::unexpected(title.error());
        auto text = text_column(row, "transcription_text", false);
        if (!text) return std::unexpected(text.error());
        auto processed = text_column(row, "post_processed_text", true);
        if (!processed) return std::unexpected(processed.error());
        auto prompt = text_column(row, "post_process_prompt", true);
        if (!prompt) return std::unexpected(prompt.error());
        auto requested = int_column(row, "post_process_requested");
        if (!requested) return std::unexpected(requested.error());
        e.id = *id;
        e.file_name = std::move(**file_name);
        e.timestamp = *timestamp;
        e.saved = *saved != 0;
        e.title = std::move(**title);
        e.transcription_text = std::move(**text);
        e.post_processed_text = std::move(*processed);
        e.post_process_prompt = std::move(*prompt);
        e.post_process_requested = *requested != 0;
        return e;
    });
}

HistoryManager::HistoryManager(HistoryEnv env, fs::path recordings_dir, fs::path db_path, bool prepared)
    : env_(std::move(env)), recordings_dir_(std::move(recordings_dir)), db_path_(std::move(db_path)),
      turns_(HistoryWriteTurns::of(db_path_)) {
    if (!env_.clock) env_.clock = common::real_clock();
    if (prepared) preparing_.set_value({});
}

common::Result<std::shared_ptr<HistoryManager>> HistoryManager::create(HistoryEnv env) {
    auto manager = create_unprepared(std::move(env));
    if (!manager) return manager;
    if (auto st = (*manager)->prepare(); !st) return std::unexpected(st.error());
    return manager;
}

common::Result<std::shared_ptr<HistoryManager>> HistoryManager::create_unprepared(HistoryEnv env) {
    if (!env.data_dir) return std::unexpected(env.data_dir.error());
    const fs::path data_dir = *env.data_dir;
    return std::make_shared<HistoryManager>(std::move(env), data_dir / "recordings", data_dir / "history.db", false);
}

common::Status HistoryManager::prepare() {
    // The operations waiting for the outcome get one whatever happens.
    auto outcome = [&]() -> common::Status {
        try {
            std::error_code ec;
            const auto st = fs::status(recordings_dir_, ec);
            if (ec || st.type() == fs::file_type::not_found) {
                // Recordings are the user's voice: their folder is the user's alone.
                if (auto made = common::ensure_private_dir(recordings_dir_); !made)
                    return common::err(fmt::format("Failed to create recordings directory: {}", made.error()));
                common::log::debug(kLogTarget, "Created recordings directory: {}", common::debug_path(recordings_dir_));
            }
            common::log::info(kLogTarget, "Initializing database at {}", common::debug_path(db_path_));
            // The error names the file, so that whoever reads it knows which file is at fault.
            auto in_file = [&](const std::string& why) { return common::err(fmt::format("{}: {}", db_path_.string(), why)); };
            auto db = open_db(db_path_);
            if (!db) return in_file(db.error());
            if (auto migrated = migrate(*db); !migrated) return in_file(migrated.error());
            return {};
        } catch (const std::exception& e) {
            return common::err(e.what());
        }
    }();
    preparing_.set_value(outcome);
    return outcome;
}

HistoryEnv HistoryManager::env_for(shell::App& app, common::Result<fs::path> data_dir) {
    HistoryEnv env;
    env.data_dir = std::move(data_dir);
    env.events = shell::app_events(app);
    env.settings = [] { return get_settings(); };
    return env;
}

common::Result<std::shared_ptr<HistoryManager>> HistoryManager::create_for(shell::App& app,
                                                                           common::Result<fs::path> data_dir) {
    return create(env_for(app, std::move(data_dir)));
}

common::Result<SQLite::Database> HistoryManager::open() const {
    if (const auto& prepared = prepared_.get(); !prepared) return std::unexpected(prepared.error());
    return open_db(db_path_);
}

std::int64_t HistoryManager::now_seconds() const {
    return std::chrono::floor<std::chrono::seconds>(env_.clock->system_now()).time_since_epoch().count();
}

std::optional<fs::path> HistoryManager::recording_path(std::string_view file_name) const {
    if (!common::is_plain_component(file_name)) return std::nullopt;
    return recordings_dir_ / fs::path(std::string(file_name));
}

common::Status HistoryManager::emit_update(const HistoryUpdatePayload& payload) const {
    if (!env_.events) return {};
    try {
        ipc::emit_typed(*env_.events, payload);
        return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

void HistoryManager::emit_logged(const HistoryUpdatePayload& payload) const {
    if (auto sent = emit_update(payload); !sent)
        common::log::error(kLogTarget, "Failed to emit history-updated event: {}", sent.error());
}

// ---- reading -------------------------------------------------------------------------------------

common::Result<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(std::int64_t id) const {
    auto db = open();
    if (!db) return std::unexpected(db.error());
    return query_one(*db, select_where("WHERE id = ?1"), id);
}

common::Result<std::optional<HistoryEntry>> HistoryManager::get_latest_completed_entry() const {
    auto db = open();
    if (!db) return std::unexpected(db.error());
    return query_one(*db, select_where("WHERE transcription_text != '' ORDER BY timestamp DESC LIMIT 1"), std::nullopt);
}

common::Result<PaginatedHistory> HistoryManager::get_history_entries(std::optional<std::int64_t> cursor,
                                                                    std::optional<std::uint64_t> limit) const {
    auto db = open();
    if (!db) return std::unexpected(db.error());
    return guarded([&]() -> common::Result<PaginatedHistory> {
        const std::uint64_t page_size = limit ? std::min(*limit, kHistoryMaxPage) : 0;
        const auto ask = static_cast<std::int64_t>(page_size + 1);
        std::string query = !limit    ? select_where("ORDER BY id DESC")
                            : !cursor ? select_where("ORDER BY id DESC LIMIT ?1")
                                      : select_where("WHERE id < ?1 ORDER BY id DESC LIMIT ?2");
        SQLite::Statement stmt(*db, query);
        if (limit && cursor) {
            stmt.bind(1, *cursor);
            stmt.bind(2, ask);
        } else if (limit) {
            stmt.bind(1, ask);
        }
        PaginatedHistory page;
        while (stmt.executeStep()) {
            auto entry = history_entry_from_row(stmt);
            if (!entry) return std::unexpected(entry.error());
            page.entries.push_back(std::move(*entry));
        }
        if (limit && page.entries.size() > page_size) {
            page.entries.resize(page_size);
            page.has_more = true;
        }
        return page;
    });
}

common::Result<fs::path> HistoryManager::get_audio_file_path(std::string_view file_name) const {
    static constexpr std::string_view kInvalid = "Invalid file path";
    auto path = recording_path(file_name);
    if (!path || !common::is_valid_utf8(path->native())) return common::err(std::string(kInvalid));
    auto db = open();
    if (!db) return std::unexpected(db.error());
    auto owned = guarded([&]() -> common::Result<bool> {
        SQLite::Statement stmt(*db, "SELECT EXISTS(SELECT 1 FROM transcription_history WHERE file_name = ?1)");
        stmt.bind(1, std::string(file_name));
        return stmt.executeStep() && stmt.getColumn(0).getInt() != 0;
    });
    if (!owned) return std::unexpected(owned.error());
    if (!*owned) return common::err(std::string(kInvalid));
    return *path;
}

// ---- writing -------------------------------------------------------------------------------------

common::Result<HistoryEntry> HistoryManager::save_entry(std::string file_name, std::string transcription_text,
                                                        bool post_process_requested,
                                                        std::optional<std::string> post_processed_text,
                                                        std::optional<std::string> post_process_prompt) {
    HistoryEntry entry;
    entry.timestamp = now_seconds();
    entry.title = format_history_title(entry.timestamp);
    entry.file_name = std::move(file_name);
    entry.transcription_text = std::move(transcription_text);
    entry.post_processed_text = std::move(post_processed_text);
    entry.post_process_prompt = std::move(post_process_prompt);
    entry.post_process_requested = post_process_requested;
    auto db = open();
    if (!db) return std::unexpected(db.error());
    auto inserted = write_in_turn(*turns_, [&]() -> common::Status {
        SQLite::Statement insert(*db,
                                 "INSERT INTO transcription_history (file_name, timestamp, saved, title, "
                                 "transcription_text, post_processed_text, post_process_prompt, post_process_requested) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        insert.bind(1, entry.file_name);
        insert.bind(2, entry.timestamp);
        insert.bind(3, 0);
        insert.bind(4, entry.title);
        insert.bind(5, entry.transcription_text);
        if (entry.post_processed_text) insert.bind(6, *entry.post_processed_text); else insert.bind(6);
        if (entry.post_process_prompt) insert.bind(7, *entry.post_process_prompt); else insert.bind(7);
        insert.bind(8, entry.post_process_requested ? 1 : 0);
        insert.exec();
        entry.id = db->getLastInsertRowid();
        return {};
    });
    if (!inserted) return std::unexpected(inserted.error());
    common::log::debug(kLogTarget, "Saved history entry with id {}", entry.id);
    if (auto cleaned = cleanup_old_entries(); !cleaned) return std::unexpected(cleaned.error());
    // Retention may have removed the new row itself (a limit of 0): then nothing was added.
    auto still_there = guarded([&]() -> common::Result<bool> {
        SQLite::Statement stmt(*db, "SELECT EXISTS(SELECT 1 FROM transcription_history WHERE id = ?1)");
        stmt.bind(1, entry.id);
        return stmt.executeStep() && stmt.getColumn(0).getInt() != 0;
    });
    if (still_there.value_or(true)) emit_logged(HistoryUpdatePayload::added(entry));
    return entry;
}

// ---- retention -----------------------------------------------------------------------------------

namespace {

// Rows a retention pass reads per step. Each step is one short write transaction, so that the
// history page's reads and a dictation's save wait for at most one step, never for the whole pass.
constexpr std::int64_t kRetentionStepRows = 10000;

// The unsaved rows that retention removes: an SQL condition on a row, with its values (?3, and ?4
// where it has one).
struct RetentionRule {
    std::string_view condition;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

constexpr std::string_view kOlderThan = "saved = 0 AND timestamp < ?3";
// At or past a row (timestamp ?3, id ?4) in the order newest first, ties by the newer id.
constexpr std::string_view kAtOrPast = "saved = 0 AND (timestamp < ?3 OR (timestamp = ?3 AND id <= ?4))";

// The rule that keeps the newest `keep` unsaved rows: every unsaved row from the first one past
// them; none when there are no more than `keep`.
common::Result<std::optional<RetentionRule>> beyond_limit(SQLite::Database& db, std::uint64_t keep) {
    return guarded([&]() -> common::Result<std::optional<RetentionRule>> {
        SQLite::Statement first_past(db, "SELECT timestamp, id FROM transcription_history WHERE saved = 0 "
                                         "ORDER BY timestamp DESC, id DESC LIMIT 1 OFFSET ?1");
        first_past.bind(1, static_cast<std::int64_t>(std::min<std::uint64_t>(keep, std::numeric_limits<std::int64_t>::max())));
        if (!first_past.executeStep()) return std::optional<RetentionRule>();
        return RetentionRule{kAtOrPast, first_past.getColumn(0).getInt64(), first_past.getColumn(1).getInt64()};
    });
}

common::Result<std::int64_t> highest_id(SQLite::Database& db) {
    return guarded([&]() -> common::Result<std::int64_t> {
        return db.execAndGet("SELECT COALESCE(MAX(id), 0) FROM transcription_history").getInt64();
    });
}

using Rows = std::vector<std::pair<std::int64_t, std::string>>;

// One step of a pass: the rows with ids in (after, last], at most kRetentionStepRows of them, are
// read and the ones the rule picks deleted, in one transaction. `through` is the highest id read
// (`after` when none was left).
struct RetentionStep {
    std::int64_t through = 0;
    Rows deleted;
};

common::Result<RetentionStep> retention_step(SQLite::Database& db, const RetentionRule& rule, std::int64_t after,
                                             std::int64_t last) {
    return guarded([&]() -> common::Result<RetentionStep> {
        RetentionStep step{after, {}};
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        {
            SQLite::Statement pick(db, fmt::format("SELECT id, file_name, {} FROM transcription_history "
                                                   "WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT ?5",
                                                   rule.condition));
            pick.bind(1, after);
            pick.bind(2, last);
            pick.bind(3, rule.first);
            pick.bind(4, rule.second);
            pick.bind(5, kRetentionStepRows);
            while (pick.executeStep()) {
                step.through = pick.getColumn(0).getInt64();
                if (pick.getColumn(2).getInt() != 0) step.deleted.emplace_back(step.through, pick.getColumn(1).getString());
            }
        }
        SQLite::Statement remove(db, "DELETE FROM transcription_history WHERE id = ?1");
        for (const auto& row : step.deleted) {
            remove.reset();
            remove.bind(1, row.first);
            remove.exec();
        }
        tx.commit();
        return step;
    });
}

// Removes the recordings of deleted rows; the number removed (failures are logged).
std::size_t remove_recordings(const HistoryManager& history, const Rows& entries) {
    std::size_t removed = 0;
    for (const auto& [id, file_name] : entries) {
        auto path = history.recording_path(file_name);
        if (!path) {
            common::log::warn(kLogTarget, "History entry {} names no plain recording file; the disk is left alone", id);
            continue;
        }
        auto gone = remove_recording_file(*path);
        if (!gone) {
            common::log::error(kLogTarget, "Failed to delete WAV file {}: {}", file_name, gone.error());
        } else if (*gone) {
            common::log::debug(kLogTarget, "Deleted old WAV file: {}", file_name);
            ++removed;
        }
    }
    return removed;
}

// The rows present when the pass starts are walked by id, a step at a time; each step's recordings
// go once its transaction has committed. A row saved by a dictation that ends meanwhile comes after
// them and is left to that save's own pass; a row the user marks as saved meanwhile is kept.
common::Result<std::size_t> retention_pass(const HistoryManager& history, HistoryWriteTurns& turns, SQLite::Database& db,
                                           const RetentionRule& rule) {
    auto last = highest_id(db);
    if (!last) return std::unexpected(last.error());
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    std::size_t removed = 0;
    while (after < *last) {
        auto step = in_turn(turns, [&] { return retention_step(db, rule, after, *last); });
        if (!step) return std::unexpected(step.error());
        removed += remove_recordings(history, step->deleted);
        if (step->through == after) break;
        after = step->through;
    }
    return removed;
}

} // namespace

common::Status HistoryManager::cleanup_old_entries() { return cleanup_old_entries(env_.settings()); }

common::Status HistoryManager::cleanup_old_entries(const AppSettings& settings) {
    using Period = RecordingRetentionPeriod;
    const Period period = settings.recording_retention_period;
    if (period == Period::Never) return {};
    auto db = open();
    if (!db) return std::unexpected(db.error());
    RetentionRule rule;
    if (period == Period::PreserveLimit) {
        auto past = beyond_limit(*db, settings.history_limit);
        if (!past) return std::unexpected(past.error());
        if (!*past) return {};
        rule = **past;
    } else {
        const std::int64_t age = period == Period::Days3 ? 259200 : period == Period::Weeks2 ? 1209600 : 7776000;
        rule = RetentionRule{kOlderThan, now_seconds() - age};
    }
    auto removed = retention_pass(*this, *turns_, *db, rule);
    if (!removed) return std::unexpected(removed.error());
    if (*removed > 0) {
        if (period == Period::PreserveLimit)
            common::log::debug(kLogTarget, "Cleaned up {} old history entries by count", *removed);
        else
            common::log::debug(kLogTarget, "Cleaned up {} old history entries based on retention period", *removed);
    }
    return {};
}

common::Result<std::size_t> HistoryManager::delete_entries(
    const std::vector<std::pair<std::int64_t, std::string>>& entries) {
    if (entries.empty()) return std::size_t{0};
    auto db = open();
    if (!db) return std::unexpected(db.error());
    // The rows go in one transaction; the recordings go only after it committed, so a failure
    // leaves rows and recordings as they were.
    auto deleted = write_in_turn(*turns_, [&]() -> common::Status {
        SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement stmt(*db, "DELETE FROM transcription_history WHERE id = ?1");
        for (const auto& entry : entries) {
            stmt.reset();
            stmt.bind(1, entry.first);
            stmt.exec();
        }
        tx.commit();
        return {};
    });
    if (!deleted) return std::unexpected(deleted.error());
    return remove_recordings(*this, entries);
}

common::Result<HistoryEntry> HistoryManager::update_transcription(std::int64_t id, std::string transcription_text,
                                                                  std::optional<std::string> post_processed_text,
                                                                  std::optional<std::string> post_process_prompt) {
    auto db = open();
    if (!db) return std::unexpected(db.error());
    auto changed = write_in_turn(*turns_, [&]() -> common::Result<int> {
        SQLite::Statement stmt(*db,
                               "UPDATE transcription_history SET transcription_text = ?1, post_processed_text = ?2, "
                               "post_process_prompt = ?3 WHERE id = ?4");
        stmt.bind(1, transcription_text);
        if (post_processed_text) stmt.bind(2, *post_processed_text); else stmt.bind(2);
        if (post_process_prompt) stmt.bind(3, *post_process_prompt); else stmt.bind(3);
        stmt.bind(4, id);
        return stmt.exec();
    });
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return common::err(not_found(id));
    auto entry = query_one(*db, select_where("WHERE id = ?1"), id);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return common::err(std::string(kNoRows));
    common::log::debug(kLogTarget, "Updated transcription for history entry {}", id);
    emit_logged(HistoryUpdatePayload::updated(**entry));
    return std::move(**entry);
}

common::Status HistoryManager::toggle_saved_status(std::int64_t id) {
    auto db = open();
    if (!db) return std::unexpected(db.error());
    auto saved = write_in_turn(*turns_, [&]() -> common::Result<bool> {
        SQLite::Statement read(*db, "SELECT saved FROM transcription_history WHERE id = ?1");
        read.bind(1, id);
        if (!read.executeStep()) return common::err(std::string(kNoRows));
        const bool now_saved = read.getColumn("saved").getInt64() == 0;
        SQLite::Statement write(*db, "UPDATE transcription_history SET saved = ?1 WHERE id = ?2");
        write.bind(1, now_saved ? 1 : 0);
        write.bind(2, id);
        write.exec();
        return now_saved;
    });
    if (!saved) return std::unexpected(saved.error());
    common::log::debug(kLogTarget, "Toggled saved status for entry {}: {}", id, *saved);
    emit_logged(HistoryUpdatePayload::toggled(id));
    return {};
}

common::Status HistoryManager::delete_entry(std::int64_t id) {
    auto db = open();
    if (!db) return std::unexpected(db.error());
    auto entry = get_entry_by_id(id);
    if (!entry) return std::unexpected(entry.error());
    // The row goes first: a DELETE that fails leaves the recording with its row.
    auto deleted = write_in_turn(*turns_, [&]() -> common::Status {
        SQLite::Statement stmt(*db, "DELETE FROM transcription_history WHERE id = ?1");
        stmt.bind(1, id);
        stmt.exec();
        return {};
    });
    if (!deleted) return deleted;
    if (*entry) {
        const std::string& file_name = (*entry)->file_name;
        if (auto path = recording_path(file_name)) {
            if (auto gone = remove_recording_file(*path); !gone)
                common::log::error(kLogTarget, "Failed to delete audio file {}: {}", file_name, gone.error());
        } else {
            common::log::warn(kLogTarget, "History entry {} names no plain recording file; the disk is left alone", id);
        }
    }
    common::log::debug(kLogTarget, "Deleted history entry with id: {}", id);
    emit_logged(HistoryUpdatePayload::deleted(id));
    return {};
}

} // namespace corvane
