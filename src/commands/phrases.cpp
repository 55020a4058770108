#include "commands/phrases.h"

#include "phrases/phrase_pack.h"
#include "settings/settings.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fmt/core.h>

#include <algorithm>

namespace corvane::commands {

namespace {

constexpr std::string_view kInvalid = "phrase:invalid";

// The checks on `db`: an alias's refused character is answered as a pack's import answers it;
// "phrase:invalid" when any finding is an error; warnings never block.
common::Status validate_phrase(PhraseManager& manager, SQLite::Database& db, std::optional<std::int64_t> exclude,
                               const PhraseInput& input) {
    for (std::size_t j = 0; j < input.aliases.size(); ++j)
        if (auto chars = check_alias_characters(fmt::format("aliases[{}]", j), input.aliases[j]); !chars)
            return common::err(chars.error().detail);
    const auto commands = manager.field_commands();
    auto issues = check_phrase_triggers(db, exclude, input.key, input.aliases, commands);
    if (!issues) return std::unexpected(issues.error());
    if (blocks_phrase(*issues)) return common::err(std::string(kInvalid));
    return {};
}

common::Result<std::int64_t> next_sort_order(SQLite::Database& db) {
    try {
        return db.execAndGet("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM phrases").getInt64();
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Result<std::int64_t> write_new_phrase(PhraseManager& manager, SQLite::Database& db, const PhraseInput& input) {
    auto tx = WriteTransaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto st = validate_phrase(manager, db, std::nullopt, input); !st) return std::unexpected(st.error());
    auto order = next_sort_order(db);
    if (!order) return std::unexpected(order.error());
    auto id = insert_phrase_row(db, input.key, input.aliases, input.expansion, *order);
    if (!id) return id;
    if (input.title)
        if (auto st = set_phrase_title(db, *id, *input.title); !st) return std::unexpected(st.error());
    if (auto st = tx->commit(); !st) return std::unexpected(st.error());
    return id;
}

common::Status write_changed_phrase(PhraseManager& manager, SQLite::Database& db, std::int64_t id, const PhraseInput& input) {
    auto tx = WriteTransaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto st = validate_phrase(manager, db, id, input); !st) return st;
    try {
        SQLite::Statement q(db, "UPDATE phrases SET key = ?1, aliases = ?2, expansion = ?3 WHERE id = ?4");
        q.bind(1, input.key);
        q.bind(2, aliases_to_json(input.aliases));
        q.bind(3, input.expansion);
        q.bind(4, id);
        if (q.exec() == 0) return common::err(fmt::format("phrase {} not found", id));
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
    if (input.title)
        if (auto st = set_phrase_title(db, id, *input.title); !st) return st;
    return tx->commit();
}

common::Status run_each(SQLite::Database& db, std::initializer_list<const char*> statements, std::int64_t id) {
    try {
        for (const char* sql : statements) {
            SQLite::Statement q(db, sql);
            q.bind(1, id);
            q.exec();
        }
        return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Result<FieldCommandsCheck> apply_field_commands(PhraseManager& manager, const std::vector<std::string>& next,
                                                        const std::vector<std::string>& previous) {
    auto phrases = library::load_phrases(manager);
    if (!phrases) return std::unexpected(phrases.error());
    auto check = check_field_command_lists(next, previous, *phrases);
    if (check.has_error()) return check;
    auto saved = save_settings([&](AppSettings& s) {
        s.field_next_commands = check.next;
        s.field_previous_commands = check.previous;
    });
    if (!saved) return std::unexpected(saved.error());
    manager.set_field_commands({check.next, check.previous});
    if (auto st = manager.reload(); !st) return std::unexpected(st.error());
    check.saved = true;
    return check;
}

} // namespace

namespace library {

common::Result<std::vector<PhraseRecord>> get_phrases(PhraseManager& manager) {
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    return list_phrase_records(**db);
}

common::Result<PhraseRecord> add_phrase(PhraseManager& manager, const PhraseInput& input) {
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    auto id = write_new_phrase(manager, **db, input);
    if (!id) return std::unexpected(id.error());
    if (auto st = manager.reload(); !st) return std::unexpected(st.error());
    return get_phrase_record(**db, *id);
}

common::Result<PhraseRecord> update_phrase(PhraseManager& manager, std::int64_t id, const PhraseInput& input) {
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    if (auto st = write_changed_phrase(manager, **db, id, input); !st) return std::unexpected(st.error());
    if (auto st = manager.reload(); !st) return std::unexpected(st.error());
    return get_phrase_record(**db, id);
}

common::Status set_phrase_favorite(PhraseManager& manager, std::int64_t id, bool favorite) {
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    if (auto st = ensure_phrase_exists(**db, id); !st) return st;
    try {
        SQLite::Statement q(**db, "INSERT INTO phrase_meta (phrase_id, favorite) VALUES (?1, ?2)\n"
                                  "ON CONFLICT(phrase_id) DO UPDATE SET favorite = excluded.favorite");
        q.bind(1, id);
        q.bind(2, favorite ? 1 : 0);
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

common::Status delete_phrase(PhraseManager& manager, std::int64_t id) {
    {
        auto db = manager.open();
        if (!db) return std::unexpected(db.error());
        auto st = run_each(**db,
                           {"DELETE FROM phrases WHERE id = ?1", "DELETE FROM phrase_provenance WHERE phrase_id = ?1",
                            "DELETE FROM phrase_meta WHERE phrase_id = ?1"},
                           id);
        if (!st) return st;
    }
    return manager.reload();
}

common::Result<std::vector<PhraseIssue>> check_phrase(PhraseManager& manager, std::optional<std::int64_t> id,
                                                      const std::string& key, const std::vector<std::string>& aliases) {
    const auto commands = manager.field_commands();
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    return check_phrase_triggers(**db, id, key, aliases, commands);
}

common::Result<std::vector<Phrase>> load_phrases(const PhraseManager& manager) {
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    auto records = list_phrase_records(**db);
    if (!records) return std::unexpected(records.error());
    std::vector<Phrase> out;
    out.reserve(records->size());
    for (auto& r : *records) out.push_back({std::move(r.key), std::move(r.aliases), std::move(r.expansion)});
    return out;
}

common::Result<FieldCommandsCheck> check_field_commands(PhraseManager& manager, const std::vector<std::string>& next,
                                                        const std::vector<std::string>& previous) {
    auto phrases = load_phrases(manager);
    if (!phrases) return std::unexpected(phrases.error());
    return check_field_command_lists(next, previous, *phrases);
}

common::Result<FieldCommandsCheck> change_field_commands_setting(PhraseManager& manager, const std::vector<std::string>& next,
                                                                 const std::vector<std::string>& previous) {
    return apply_field_commands(manager, next, previous);
}

common::Result<FieldCommandsCheck> reset_field_commands_setting(PhraseManager& manager) {
    return apply_field_commands(manager, default_field_commands(FieldDirection::Next),
                                default_field_commands(FieldDirection::Previous));
}

} // namespace library

common::Result<std::vector<PhraseRecord>> get_phrases(ipc::State<PhraseManager> phrases) {
    return library::get_phrases(*phrases);
}

common::Result<PhraseRecord> add_phrase(std::string key, std::vector<std::string> aliases, std::string expansion,
                                        std::optional<std::string> title, ipc::State<PhraseManager> phrases) {
    if (title && title->empty()) title.reset();
    return library::add_phrase(*phrases, {std::move(key), std::move(aliases), std::move(expansion), std::move(title)});
}

common::Result<PhraseRecord> update_phrase(std::int64_t id, std::string key, std::vector<std::string> aliases,
                                           std::string expansion, std::optional<std::string> title,
                                           ipc::State<PhraseManager> phrases) {
    return library::update_phrase(*phrases, id,
                                  {std::move(key), std::move(aliases), std::move(expansion), std::move(title)});
}

common::Status delete_phrase(std::int64_t id, ipc::State<PhraseManager> phrases) {
    return library::delete_phrase(*phrases, id);
}

common::Result<std::vector<PhraseIssue>> check_phrase(std::optional<std::int64_t> id, std::string key,
                                                      std::vector<std::string> aliases, ipc::State<PhraseManager> phrases) {
    return library::check_phrase(*phrases, id, key, aliases);
}

common::Status set_phrase_favorite(std::int64_t id, bool favorite, ipc::State<PhraseManager> phrases) {
    return library::set_phrase_favorite(*phrases, id, favorite);
}

common::Result<FieldCommandsCheck> check_field_commands(std::vector<std::string> next, std::vector<std::string> previous,
                                                        ipc::State<PhraseManager> phrases) {
    return library::check_field_commands(*phrases, next, previous);
}

common::Result<FieldCommandsCheck> change_field_commands_setting(std::vector<std::string> next,
                                                                 std::vector<std::string> previous,
                                                                 ipc::State<PhraseManager> phrases) {
    return library::change_field_commands_setting(*phrases, next, previous);
}

common::Result<FieldCommandsCheck> reset_field_commands_setting(ipc::State<PhraseManager> phrases) {
    return library::reset_field_commands_setting(*phrases);
}

} // namespace corvane::commands
