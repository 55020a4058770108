#pragma once
// HistoryManager: every dictation (also a failed one) as a row of history.db, its recording as a
// WAV file in the recordings folder. The manager keeps no connection or cache: each operation opens
// its own connection (busy timeout 5 s; autocommit, except the short transactions of a retention
// pass) and closes it before it returns. Writes of this process to one history.db take turns, in
// the order they ask (HistoryWriteTurns), so that a long retention pass, which writes a step at a
// time, lets a dictation's save in after its current step; readers and other processes meet the
// writers in SQLite's file locking.
//
// Recording names: a row names its recording by a bare file name (one path component, not "." or
// ".."). A stored name that breaks the rule is never joined to the folder: deleting or pruning its
// row leaves the disk alone. Recordings are removed without following links.
#include "common/clock.h"
#include "common/result.h"
#include "managers/history/history_entry.h"
#include "settings/settings.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace corvane {

struct HistoryWriteTurns;

namespace shell {
class App;
class EventEmitter;
} // namespace shell

struct HistoryEnv {
    common::Result<std::filesystem::path> data_dir = common::err("no application data folder");
    std::shared_ptr<shell::EventEmitter> events; // "history-update-payload"; none: nothing is sent
    std::function<AppSettings()> settings;       // read afresh on every retention run (required)
    std::shared_ptr<common::Clock> clock;        // the real clock when null
};

// The largest page of get_history_entries.
inline constexpr std::uint64_t kHistoryMaxPage = 100;

class HistoryManager {
public:
    // Creates the recordings folder when missing, opens history.db, adopts the migration count of
    // an earlier store's bookkeeping table and brings the schema to its latest version. Errors name
    // the cause (the caller adds "Failed to initialize history manager").
    static common::Result<std::shared_ptr<HistoryManager>> create(HistoryEnv env);
    // The same manager without touching the disk (an error only without a data folder): prepare()
    // does the rest, on a thread of the caller's choosing, so that a start never waits for the disk
    // on the main thread. Until it has, every operation on the database waits for it, on the
    // thread the operation runs on, and fails with its error when it failed.
    static common::Result<std::shared_ptr<HistoryManager>> create_unprepared(HistoryEnv env);
    // The recordings folder and the schema, as create does them; called once.
    common::Status prepare();
    // The program's environment on a data folder: events to every window of the application,
    // settings from the settings store; and the manager made on it by create.
    static HistoryEnv env_for(shell::App& app, common::Result<std::filesystem::path> data_dir);
    static common::Result<std::shared_ptr<HistoryManager>> create_for(shell::App& app,
                                                                      common::Result<std::filesystem::path> data_dir);

    const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
    const std::filesystem::path& db_path() const { return db_path_; }

    // ---- reading ----
    common::Result<std::optional<HistoryEntry>> get_entry_by_id(std::int64_t id) const;
    // The newest entry (by timestamp) with a non-empty text.
    common::Result<std::optional<HistoryEntry>> get_latest_completed_entry() const;
    // Keyset paging by id, newest first: rows below `cursor`, at most min(limit, 100) of them; no
    // limit: every row (the cursor is then ignored).
    common::Result<PaginatedHistory> get_history_entries(std::optional<std::int64_t> cursor,
                                                         std::optional<std::uint64_t> limit) const;
    // The full path of a recording that a row names; "Invalid file path" for any other name.
    common::Result<std::filesystem::path> get_audio_file_path(std::string_view file_name) const;
    // The recordings folder joined with a stored name, or none when the name is not one plain
    // component.
    std::optional<std::filesystem::path> recording_path(std::string_view file_name) const;

    // ---- writing ----
    // Inserts a new entry stamped now, applies retention and sends "added" while the row exists.
    common::Result<HistoryEntry> save_entry(std::string file_name, std::string transcription_text,
                                            bool post_process_requested, std::optional<std::string> post_processed_text,
                                            std::optional<std::string> post_process_prompt);
    // Applies the retention rule of the settings once, to the rows there when it starts. However
    // large the history, it holds the database for one short step at a time (a few thousand rows)
    // and keeps only one step's rows in memory; a step that fails deletes nothing of its own and
    // ends the pass (the steps before it stand).
    common::Status cleanup_old_entries();
    // The same pass under the retention rule of `settings` (its period and history limit), which
    // need not be stored yet: a change of the rule is applied before it is stored.
    common::Status cleanup_old_entries(const AppSettings& settings);
    // Deletes the rows in one transaction, then their recordings; the number of recordings removed.
    // When the transaction fails, nothing is deleted.
    common::Result<std::size_t> delete_entries(const std::vector<std::pair<std::int64_t, std::string>>& entries);
    // Rewrites the three text columns of a row and sends "updated".
    common::Result<HistoryEntry> update_transcription(std::int64_t id, std::string transcription_text,
                                                      std::optional<std::string> post_processed_text,
                                                      std::optional<std::string> post_process_prompt);
    // Flips the saved mark and sends "toggled". An id without a row: "Query returned no rows".
    common::Status toggle_saved_status(std::int64_t id);
    // Deletes the row, then its recording, and sends "deleted" (also for an id without a row).
    common::Status delete_entry(std::int64_t id);

    // Sends "history-update-payload"; the error of a failed send (callers only log it).
    common::Status emit_update(const HistoryUpdatePayload& payload) const;

    // A manager on a database that is ready; with `prepared` false, one whose prepare() is to come.
    HistoryManager(HistoryEnv env, std::filesystem::path recordings_dir, std::filesystem::path db_path,
                   bool prepared = true);

private:
    common::Result<SQLite::Database> open() const;
    std::int64_t now_seconds() const;
    void emit_logged(const HistoryUpdatePayload& payload) const;

    HistoryEnv env_;
    std::filesystem::path recordings_dir_;
    std::filesystem::path db_path_;
    std::shared_ptr<HistoryWriteTurns> turns_;
    std::promise<common::Status> preparing_;
    std::shared_future<common::Status> prepared_ = preparing_.get_future().share();
};

// One row of a statement that selected the nine columns by name.
common::Result<HistoryEntry> history_entry_from_row(SQLite::Statement& row);

} // namespace corvane
