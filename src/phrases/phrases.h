#pragma once
// The user's phrase library: phrases.db in the application data folder, and PhraseManager, which
// owns its location, the current PhraseIndex and the spoken field-command lists. The manager keeps
// no open connection: every operation opens its own (read-write-create, 5 s busy wait).
#include "common/json_out.h"
#include "common/result.h"
#include "phrases/phrase_index.h"
#include "ipc/types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace corvane {

namespace shell {
class App;
}

using Connection = std::unique_ptr<SQLite::Database>;

// One editable phrase as the front end sees it.
struct PhraseRecord {
    std::int64_t id = 0;
    std::string key;
    std::vector<std::string> aliases;
    std::string expansion;
    std::string title;
    bool favorite = false;
    bool operator==(const PhraseRecord&) const = default;
};
// The record as the pages receive it (the members in declaration order).
common::ojson to_json(const PhraseRecord& r);

inline constexpr std::chrono::milliseconds PHRASE_DB_BUSY_TIMEOUT{5000};
// Opens phrases.db at `path` (created when missing), waiting up to `busy_timeout` for another writer.
common::Result<Connection> open_phrase_db(const std::filesystem::path& path,
                                          std::chrono::milliseconds busy_timeout = PHRASE_DB_BUSY_TIMEOUT);

// The aliases as a compact JSON array ("[]", "[\"a\",\"b c\"]").
std::string aliases_to_json(const std::vector<std::string>& aliases);

// One row of `phrases`; the new id. Opens no transaction and writes no side table.
common::Result<std::int64_t> insert_phrase_row(SQLite::Database& db, std::string_view key,
                                               const std::vector<std::string>& aliases, std::string_view expansion,
                                               std::int64_t sort_order);
// The library in order (sort_order, then id) with titles and stars.
common::Result<std::vector<PhraseRecord>> list_phrase_records(SQLite::Database& db);
// One record; "phrase {id} not found" when there is none.
common::Result<PhraseRecord> get_phrase_record(SQLite::Database& db, std::int64_t id);
common::Status ensure_phrase_exists(SQLite::Database& db, std::int64_t id);
// Title normalised (line breaks to spaces, trimmed, at most 120 characters) and stored.
common::Status set_phrase_title(SQLite::Database& db, std::int64_t id, std::string_view title);
std::string normalize_phrase_title(std::string_view title);

// "BEGIN IMMEDIATE" now; "ROLLBACK" when the scope is left while the connection is still inside a
// transaction (a failed step, a failed COMMIT, an exception).
class WriteTransaction {
public:
    static common::Result<WriteTransaction> begin(SQLite::Database& db);
    WriteTransaction(WriteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    ~WriteTransaction();
    common::Status commit();

private:
    explicit WriteTransaction(SQLite::Database& db) : db_(&db) {}
    SQLite::Database* db_;
};

// The starter phrases compiled into the program, keys and aliases lower-cased. An invalid text
// ends the process with "invalid starter pack: {}".
std::vector<Phrase> parse_starter_pack();
// The reader itself, on any text.
common::Result<std::vector<Phrase>> read_starter_pack(std::string_view text);

struct FieldCommandLists {
    std::vector<std::string> next;
    std::vector<std::string> previous;
};

// The index expansions use: the registered PhraseManager's current one, or, without a manager, one
// built on the spot from the starter phrases and the settings' field commands.
std::shared_ptr<const PhraseIndex> current_phrase_index(shell::App& app);

class PhraseManager {
public:
    // Prepares phrases.db in `data_dir` (migrations, side tables), seeds an empty library from
    // `starter` in one transaction, and builds the first index. A database whose schema is newer
    // than this build is refused unchanged.
    static common::Result<std::shared_ptr<PhraseManager>> create(const std::filesystem::path& data_dir,
                                                                 FieldCommandLists field_commands,
                                                                 const std::vector<Phrase>& starter);
    // The same manager without touching the disk: prepare() does the rest, on a thread of the
    // caller's choosing, so that a start never waits for the disk on the main thread. Until it has,
    // open(), reload() and current_index() wait for it (on the thread they run on, never the main
    // thread); open() and reload() fail with its error when it failed.
    static std::shared_ptr<PhraseManager> create_unprepared(const std::filesystem::path& data_dir,
                                                            FieldCommandLists field_commands);
    // The schema, the starter pack and the first index, as create does them; called once.
    common::Status prepare(const std::vector<Phrase>& starter);

    const std::filesystem::path& db_path() const { return db_path_; }
    common::Result<Connection> open() const;
    // How long each connection waits for another writer (tests shorten it).
    void set_busy_timeout(std::chrono::milliseconds timeout) { busy_timeout_ = timeout; }

    // The index that expansions use (a snapshot: later reloads do not change it).
    std::shared_ptr<const PhraseIndex> current_index() const;
    FieldCommandLists field_commands() const;
    // Puts new lists in place; they reach the index at the next reload.
    void set_field_commands(FieldCommandLists lists);
    // Reads the library and swaps a new index in; on failure the previous index stays.
    common::Status reload();

    // A manager on a database that is ready; with `prepared` false, one whose prepare() is to come.
    explicit PhraseManager(std::filesystem::path db_path, FieldCommandLists field_commands, bool prepared = true);

private:
    common::Result<Connection> open_prepared() const;
    common::Status build_index();

    std::filesystem::path db_path_;
    std::promise<common::Status> preparing_;
    std::shared_future<common::Status> prepared_ = preparing_.get_future().share();
    std::atomic<std::chrono::milliseconds> busy_timeout_{PHRASE_DB_BUSY_TIMEOUT};
    // The two locks are never held together.
    mutable std::mutex index_mu_;
    std::shared_ptr<const PhraseIndex> current_index_; // guarded by index_mu_
    mutable std::mutex commands_mu_;
    FieldCommandLists field_commands_; // guarded by commands_mu_
};

} // namespace corvane

VEMTRA_IPC_RECORD(corvane::PhraseRecord, id, key, aliases, expansion, title, favorite)
