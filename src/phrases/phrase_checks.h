#pragma once
// The rules for phrase triggers (dot key and spoken aliases) and for the spoken field commands:
// what collides with what, and which findings block a save.
#include "common/json_out.h"
#include "common/result.h"
#include "phrases/phrase_index.h"
#include "phrases/phrases.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Words too common in ordinary speech to be a one-word trigger or field command.
extern const std::array<std::string_view, 162> COMMON_WORDS;
bool is_common_word(std::string_view word);

// The word sequences of the spoken punctuation commands, in table order.
const std::vector<std::vector<std::string>>& spoken_punctuation_words();

// The longest triggers, in characters: the dot key (without its dot) and each spoken alias. The same
// for the editor's saves and a pack's phrases.
inline constexpr std::size_t MAX_PHRASE_KEY_CHARS = 64;
inline constexpr std::size_t MAX_PHRASE_ALIAS_CHARS = 120;

enum class PhraseIssueSeverity { Error, Warning };
enum class PhraseIssueKind {
    KeySpaces, DuplicateKey, DuplicateAlias, FieldCommand, Punctuation, LiteralEscape, RepeatedAlias, CommonWord,
    KeyTooLong, AliasTooLong
};

struct PhraseIssue {
    PhraseIssueSeverity severity = PhraseIssueSeverity::Error;
    PhraseIssueKind kind = PhraseIssueKind::KeySpaces;
    std::string trigger;
    std::optional<std::string> detail;
    bool operator==(const PhraseIssue&) const = default;
};
common::ojson to_json(const PhraseIssue& issue);
common::ojson to_json(const std::vector<PhraseIssue>& issues);
// Whether the findings keep a phrase out of the library (the editor's save, a pack's import): any
// error does; warnings never do.
bool blocks_phrase(const std::vector<PhraseIssue>& issues);

// The checks against a library already read (`library` in library order; the phrase `id`, when
// given, is left out).
std::vector<PhraseIssue> check_phrase_triggers(const std::vector<PhraseRecord>& library, std::optional<std::int64_t> id,
                                               std::string_view key, const std::vector<std::string>& aliases,
                                               const FieldCommandLists& field_commands);
// The same, reading the library on `db`.
common::Result<std::vector<PhraseIssue>> check_phrase_triggers(SQLite::Database& db, std::optional<std::int64_t> id,
                                                               std::string_view key,
                                                               const std::vector<std::string>& aliases,
                                                               const FieldCommandLists& field_commands);

// ---- spoken field commands ------------------------------------------------------------------
enum class FieldCommandSeverity { Error, Warning };
enum class FieldCommandIssueKind {
    Empty, TooManyWords, TooManyCommands, Duplicate, CommonWord, PunctuationCollision, LiteralEscape, PhraseCollision, OneWord,
    // A character no spoken trigger may hold (first_refused_trigger_character); `detail` names it
    // as "U+200E".
    DisallowedCharacter
};

struct FieldCommandIssue {
    FieldCommandSeverity severity = FieldCommandSeverity::Error;
    FieldCommandIssueKind kind = FieldCommandIssueKind::Empty;
    FieldCommandDirection direction = FieldCommandDirection::Next;
    std::string command;
    std::optional<std::string> detail;
    bool operator==(const FieldCommandIssue&) const = default;
};

struct FieldCommandsCheck {
    std::vector<std::string> next;
    std::vector<std::string> previous;
    std::vector<FieldCommandIssue> issues;
    bool saved = false;
    bool has_error() const;
};
common::ojson to_json(const FieldCommandsCheck& check);

inline constexpr std::size_t MAX_COMMAND_WORDS = 4;
inline constexpr std::size_t MAX_COMMANDS_PER_DIRECTION = 10;

FieldCommandsCheck check_field_command_lists(const std::vector<std::string>& next, const std::vector<std::string>& previous,
                                             const std::vector<Phrase>& phrases);

} // namespace corvane

VEMTRA_IPC_ENUM(corvane::PhraseIssueSeverity, "error", "warning")
VEMTRA_IPC_ENUM(corvane::PhraseIssueKind, "key_spaces", "duplicate_key", "duplicate_alias", "field_command", "punctuation",
                "literal_escape", "repeated_alias", "common_word", "key_too_long", "alias_too_long")
VEMTRA_IPC_RECORD(corvane::PhraseIssue, severity, kind, trigger, detail)
VEMTRA_IPC_ENUM(corvane::FieldCommandSeverity, "error", "warning")
VEMTRA_IPC_ENUM(corvane::FieldCommandIssueKind, "empty", "too_many_words", "too_many_commands", "duplicate", "common_word",
                "punctuation_collision", "literal_escape", "phrase_collision", "one_word", "disallowed_character")
VEMTRA_IPC_RECORD(corvane::FieldCommandIssue, severity, kind, direction, command, detail)
VEMTRA_IPC_RECORD(corvane::FieldCommandsCheck, next, previous, issues, saved)
