#pragma once
// Command bodies of the phrase editor and the field-command settings: list, add, update, star,
// delete and check phrases; check, save and reset the spoken field commands. Errors are the texts
// the front end receives ("phrase:invalid", "phrase {id} not found", or the database's message).
#include "common/result.h"
#include "phrases/phrase_checks.h"
#include "phrases/phrases.h"
#include "ipc/command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::commands {

// ---- the commands -------------------------------------------------------------------------------

common::Result<std::vector<PhraseRecord>> get_phrases(ipc::State<PhraseManager> phrases);
// A null or empty title leaves the new phrase untitled.
common::Result<PhraseRecord> add_phrase(std::string key, std::vector<std::string> aliases, std::string expansion,
                                        std::optional<std::string> title, ipc::State<PhraseManager> phrases);
// A null title keeps the stored one.
common::Result<PhraseRecord> update_phrase(std::int64_t id, std::string key, std::vector<std::string> aliases,
                                           std::string expansion, std::optional<std::string> title,
                                           ipc::State<PhraseManager> phrases);
common::Status delete_phrase(std::int64_t id, ipc::State<PhraseManager> phrases);
common::Result<std::vector<PhraseIssue>> check_phrase(std::optional<std::int64_t> id, std::string key,
                                                      std::vector<std::string> aliases, ipc::State<PhraseManager> phrases);
common::Status set_phrase_favorite(std::int64_t id, bool favorite, ipc::State<PhraseManager> phrases);
common::Result<FieldCommandsCheck> check_field_commands(std::vector<std::string> next, std::vector<std::string> previous,
                                                        ipc::State<PhraseManager> phrases);
common::Result<FieldCommandsCheck> change_field_commands_setting(std::vector<std::string> next,
                                                                 std::vector<std::string> previous,
                                                                 ipc::State<PhraseManager> phrases);
common::Result<FieldCommandsCheck> reset_field_commands_setting(ipc::State<PhraseManager> phrases);

// ---- the library operations behind them ---------------------------------------------------------

struct PhraseInput {
    std::string key;
    std::vector<std::string> aliases;
    std::string expansion;
    std::optional<std::string> title; // none: the stored title stays (a new phrase has none)
};

namespace library {

common::Result<std::vector<PhraseRecord>> get_phrases(PhraseManager& manager);
// The trigger checks, the row and the title are written in one write transaction: any failure
// leaves the library as it was, and of two saves of one new trigger at once the second is refused.
common::Result<PhraseRecord> add_phrase(PhraseManager& manager, const PhraseInput& input);
common::Result<PhraseRecord> update_phrase(PhraseManager& manager, std::int64_t id, const PhraseInput& input);
common::Status set_phrase_favorite(PhraseManager& manager, std::int64_t id, bool favorite);
common::Status delete_phrase(PhraseManager& manager, std::int64_t id);
common::Result<std::vector<PhraseIssue>> check_phrase(PhraseManager& manager, std::optional<std::int64_t> id,
                                                      const std::string& key, const std::vector<std::string>& aliases);

// The library's phrases (key, aliases, expansion) in library order.
common::Result<std::vector<Phrase>> load_phrases(const PhraseManager& manager);
common::Result<FieldCommandsCheck> check_field_commands(PhraseManager& manager, const std::vector<std::string>& next,
                                                        const std::vector<std::string>& previous);
// Checks the lists; without errors stores them in the settings and the manager and reloads the index.
common::Result<FieldCommandsCheck> change_field_commands_setting(PhraseManager& manager, const std::vector<std::string>& next,
                                                                 const std::vector<std::string>& previous);
common::Result<FieldCommandsCheck> reset_field_commands_setting(PhraseManager& manager);

} // namespace library

} // namespace corvane::commands
