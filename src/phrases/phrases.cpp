#include "phrases/phrases.h"

#include "common/embedded.h"
#include "common/fatal.h"
#include "common/migrations.h"
#include "common/strict_json.h"
#include "common/unicode.h"
#include "settings/settings.h"
#include "shell/app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <array>

VEMTRA_EMBEDDED_TEXT(starter_pack_json)

namespace corvane {

namespace {

constexpr std::array<std::string_view, 1> kMigrations = {
    "CREATE TABLE IF NOT EXISTS phrases (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL, "
    "aliases TEXT NOT NULL DEFAULT '[]', expansion TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0);",
};

constexpr std::string_view kProvenanceDdl =
    "CREATE TABLE IF NOT EXISTS phrase_provenance (phrase_id INTEGER PRIMARY KEY, source TEXT NOT NULL, "
    "source_slug TEXT NOT NULL, source_version TEXT NOT NULL, source_phrase_id TEXT NOT NULL, "
    "source_revision INTEGER NOT NULL, imported_at INTEGER NOT NULL);";

constexpr std::string_view kMetaDdl =
    "CREATE TABLE IF NOT EXISTS phrase_meta (phrase_id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
    "favorite INTEGER NOT NULL DEFAULT 0);";

constexpr std::string_view kRecordQuery =
    "SELECT p.id, p.key, p.aliases, p.expansion, COALESCE(m.title, ''), COALESCE(m.favorite, 0)\n"
    "             FROM phrases p LEFT JOIN phrase_meta m ON m.phrase_id = p.id";
constexpr std::string_view kRecordOrder = "\n             ORDER BY p.sort_order, p.id";

constexpr std::size_t kMaxTitleChars = 120;

std::string not_found(std::int64_t id) { return fmt::format("phrase {} not found", id); }

// Text that is not a JSON array of strings reads as no aliases.
std::vector<std::string> aliases_from_json(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> out;
    if (!doc.is_array()) return out;
    for (const auto& item : doc) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

PhraseRecord read_record(SQLite::Statement& q) {
    PhraseRecord r;
    r.id = q.getColumn(0).getInt64();
    r.key = q.getColumn(1).getString();
    r.aliases = aliases_from_json(q.getColumn(2).getString());
    r.expansion = q.getColumn(3).getString();
    r.title = q.getColumn(4).getString();
    r.favorite = q.getColumn(5).getInt64() != 0;
    return r;
}

common::Result<std::vector<PhraseRecord>> query_records(SQLite::Database& db, std::optional<std::int64_t> id) {
    try {
        std::string sql(kRecordQuery);
        sql += id ? " WHERE p.id = ?1" : " ";
        sql += kRecordOrder;
        SQLite::Statement q(db, sql);
        if (id) q.bind(1, *id);
        std::vector<PhraseRecord> out;
        while (q.executeStep()) out.push_back(read_record(q));
        return out;
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Status prepare_schema(SQLite::Database& db) {
    if (auto st = common::apply_migrations(db, kMigrations); !st) return st;
    try {
        db.exec(std::string(kProvenanceDdl));
        db.exec(std::string(kMetaDdl));
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
    return {};
}

// Count and inserts in one transaction: a seed that fails part-way leaves an empty library, which
// the next start seeds again.
common::Status seed_if_empty(SQLite::Database& db, const std::vector<Phrase>& starter) {
    auto tx = WriteTransaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    try {
        if (db.execAndGet("SELECT COUNT(*) FROM phrases").getInt64() != 0) return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
    for (std::size_t i = 0; i < starter.size(); ++i) {
        const auto& p = starter[i];
        if (auto id = insert_phrase_row(db, p.key, p.aliases, p.expansion, static_cast<std::int64_t>(i)); !id)
            return std::unexpected(id.error());
    }
    return tx->commit();
}

} // namespace

common::ojson to_json(const PhraseRecord& r) { return ipc::encode(r); }

common::Result<Connection> open_phrase_db(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
    try {
        auto db = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->setBusyTimeout(static_cast<int>(busy_timeout.count()));
        return db;
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

std::string aliases_to_json(const std::vector<std::string>& aliases) {
    return common::dump_compact(common::ojson(aliases));
}

common::Result<std::int64_t> insert_phrase_row(SQLite::Database& db, std::string_view key,
                                               const std::vector<std::string>& aliases, std::string_view expansion,
                                               std::int64_t sort_order) {
    try {
        SQLite::Statement q(db, "INSERT INTO phrases (key, aliases, expansion, sort_order) VALUES (?1, ?2, ?3, ?4)");
        q.bind(1, std::string(key));
        q.bind(2, aliases_to_json(aliases));
        q.bind(3, std::string(expansion));
        q.bind(4, sort_order);
        q.exec();
        return db.getLastInsertRowid();
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Result<std::vector<PhraseRecord>> list_phrase_records(SQLite::Database& db) { return query_records(db, std::nullopt); }

common::Result<PhraseRecord> get_phrase_record(SQLite::Database& db, std::int64_t id) {
    auto rows = query_records(db, id);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return common::err(not_found(id));
    return std::move(rows->front());
}

common::Status ensure_phrase_exists(SQLite::Database& db, std::int64_t id) {
    try {
        SQLite::Statement q(db, "SELECT COUNT(*) FROM phrases WHERE id = ?1");
        q.bind(1, id);
        q.executeStep();
        if (q.getColumn(0).getInt64() == 0) return common::err(not_found(id));
        return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

std::string normalize_phrase_title(std::string_view title) {
    std::string flat(title);
    for (char& c : flat)
        if (c == '\r' || c == '\n') c = ' ';
    std::string_view t = common::trim_ws(flat);
    std::size_t i = 0, chars = 0;
    while (i < t.size() && chars < kMaxTitleChars) {
        (void)common::next_scalar(t, i);
        ++chars;
    }
    return std::string(common::trim_ws_end(t.substr(0, i)));
}

common::Status set_phrase_title(SQLite::Database& db, std::int64_t id, std::string_view title) {
    if (auto st = ensure_phrase_exists(db, id); !st) return st;
    try {
        SQLite::Statement q(db, "INSERT INTO phrase_meta (phrase_id, title) VALUES (?1, ?2)\n"
                                "ON CONFLICT(phrase_id) DO UPDATE SET title = excluded.title");
        q.bind(1, id);
        q.bind(2, normalize_phrase_title(title));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Result<WriteTransaction> WriteTransaction::begin(SQLite::Database& db) {
    try {
        db.exec("BEGIN IMMEDIATE");
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
    return WriteTransaction(db);
}

WriteTransaction::~WriteTransaction() {
    if (!db_ || sqlite3_get_autocommit(db_->getHandle()) != 0) return;
    try {
        db_->exec("ROLLBACK");
    } catch (const std::exception&) {
        // Nothing more can be done; the connection closes with the operation.
    }
}

common::Status WriteTransaction::commit() {
    try {
        db_->exec("COMMIT");
        return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Result<std::vector<Phrase>> read_starter_pack(std::string_view text) {
    namespace j = common::json;
    auto root = j::parse(text);
    if (!root) return common::err(root.error().to_string());
    static constexpr std::array<std::string_view, 2> kPackFields = {"comment", "phrases"};
    static constexpr std::array<std::string_view, 3> kPhraseFields = {"key", "aliases", "expansion"};
    std::vector<Phrase> phrases;
    auto read_phrase = [](const j::Node& n, Phrase& p) {
        return j::read_record(n, {"StarterPhrase", kPhraseFields, true}, [&](std::size_t i, const j::Node& v) -> j::JStatus {
            if (i == 0) return j::store(j::read_string(v), p.key);
            if (i == 1) return j::store(j::read_string_list(v), p.aliases);
            return j::store(j::read_string(v), p.expansion);
        });
    };
    auto st = j::read_record(
        *root, {"StarterPack", kPackFields, false},
        [&](std::size_t i, const j::Node& v) -> j::JStatus {
            if (i == 0) {
                std::string comment;
                return j::store(j::read_string(v), comment);
            }
            return j::read_list(v, phrases, read_phrase);
        },
        [](std::size_t i) { return i == 0; });
    if (!st) return common::err(st.error().to_string());
    for (auto& p : phrases) {
        p.key = common::to_lower(p.key);
        for (auto& a : p.aliases) a = common::to_lower(a);
    }
    return phrases;
}

std::vector<Phrase> parse_starter_pack() {
    std::string_view text = starter_pack_json_text();
    auto phrases = read_starter_pack(text);
    if (!phrases) common::fatal(fmt::format("invalid starter pack: {}", phrases.error()));
    return std::move(*phrases);
}

PhraseManager::PhraseManager(std::filesystem::path db_path, FieldCommandLists field_commands, bool prepared)
    : db_path_(std::move(db_path)),
      current_index_(std::make_shared<const PhraseIndex>()),
      field_commands_(std::move(field_commands)) {
    if (prepared) preparing_.set_value({});
}

common::Result<std::shared_ptr<PhraseManager>> PhraseManager::create(const std::filesystem::path& data_dir,
                                                                     FieldCommandLists field_commands,
                                                                     const std::vector<Phrase>& starter) {
    auto manager = create_unprepared(data_dir, std::move(field_commands));
    if (auto st = manager->prepare(starter); !st) return std::unexpected(st.error());
    return manager;
}

std::shared_ptr<PhraseManager> PhraseManager::create_unprepared(const std::filesystem::path& data_dir,
                                                                FieldCommandLists field_commands) {
    return std::make_shared<PhraseManager>(data_dir / "phrases.db", std::move(field_commands), false);
}

common::Status PhraseManager::prepare(const std::vector<Phrase>& starter) {
    // The calls waiting for the outcome get one whatever happens.
    auto outcome = [&]() -> common::Status {
        try {
            // The error names the file, so that whoever reads it knows which file is at fault.
            auto in_file = [&](const std::string& why) { return common::err(fmt::format("{}: {}", db_path_.string(), why)); };
            {
                auto db = open_prepared();
                if (!db) return in_file(db.error());
                if (auto st = prepare_schema(**db); !st) return in_file(st.error());
            }
            {
                auto db = open_prepared();
                if (!db) return in_file(db.error());
                if (auto st = seed_if_empty(**db, starter); !st) return in_file(st.error());
            }
            return build_index();
        } catch (const std::exception& e) {
            return common::err(e.what());
        }
    }();
    preparing_.set_value(outcome);
    return outcome;
}

common::Result<Connection> PhraseManager::open() const {
    if (const auto& prepared = prepared_.get(); !prepared) return std::unexpected(prepared.error());
    return open_prepared();
}

common::Result<Connection> PhraseManager::open_prepared() const { return open_phrase_db(db_path_, busy_timeout_.load()); }

std::shared_ptr<const PhraseIndex> PhraseManager::current_index() const {
    prepared_.wait(); // a library that could not be prepared has the empty index
    std::lock_guard lock(index_mu_);
    return current_index_;
}

FieldCommandLists PhraseManager::field_commands() const {
    std::lock_guard lock(commands_mu_);
    return field_commands_;
}

void PhraseManager::set_field_commands(FieldCommandLists lists) {
    std::lock_guard lock(commands_mu_);
    field_commands_ = std::move(lists);
}

common::Status PhraseManager::reload() {
    if (const auto& prepared = prepared_.get(); !prepared) return std::unexpected(prepared.error());
    return build_index();
}

common::Status PhraseManager::build_index() {
    std::vector<PhraseRecord> records;
    {
        auto db = open_prepared();
        if (!db) return std::unexpected(db.error());
        auto rows = list_phrase_records(**db);
        if (!rows) return std::unexpected(rows.error());
        records = std::move(*rows);
    }
    std::vector<Phrase> phrases;
    std::vector<std::int64_t> ids;
    phrases.reserve(records.size());
    ids.reserve(records.size());
    for (auto& r : records) {
        phrases.push_back({std::move(r.key), std::move(r.aliases), std::move(r.expansion)});
        ids.push_back(r.id);
    }
    const auto commands = field_commands();
    auto index = std::make_shared<PhraseIndex>(PhraseIndex::build(phrases, ids));
    index->set_field_commands(commands.next, commands.previous);
    std::lock_guard lock(index_mu_);
    current_index_ = std::move(index);
    return {};
}

std::shared_ptr<const PhraseIndex> current_phrase_index(shell::App& app) {
    if (auto manager = app.try_state<PhraseManager>()) return manager->current_index();
    auto index = std::make_shared<PhraseIndex>(PhraseIndex::build(parse_starter_pack(), {}));
    const auto settings = get_settings();
    index->set_field_commands(settings.field_next_commands, settings.field_previous_commands);
    return index;
}

} // namespace corvane
