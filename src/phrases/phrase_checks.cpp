#include "phrases/phrase_checks.h"

#include "common/unicode.h"
#include "phrases/phrase_pack.h"
#include "text/punctuation.h"
#include "common/words.h"

#include <fmt/core.h>

#include <algorithm>

namespace corvane {

const std::array<std::string_view, 162> COMMON_WORDS = {
    "a", "an", "the", "and", "or", "but", "nor", "so", "yet", "if", "then", "than", "of", "to", "in", "on", "at",
    "by", "for", "from", "with", "without", "into", "onto", "over", "under", "about", "after", "before", "between",
    "through", "up", "down", "out", "off", "as", "is", "are", "was", "were", "be", "been", "being", "am", "has",
    "have", "had", "do", "does", "did", "will", "would", "can", "could", "should", "shall", "may", "might", "must",
    "not", "no", "yes", "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your",
    "his", "its", "our", "their", "this", "that", "these", "those", "there", "here", "what", "which", "who", "whom",
    "when", "where", "why", "how", "all", "any", "some", "each", "every", "both", "either", "neither", "more",
    "most", "less", "least", "very", "also", "just", "only", "now", "again", "still", "well", "okay", "ok", "oh",
    "um", "uh", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "first", "second",
    "third", "last", "next", "previous", "prior", "field", "fields", "blank", "blanks", "back", "forward", "go",
    "skip", "done", "stop", "start", "new", "line", "right", "left", "move", "enter", "return", "continue",
    "patient", "normal", "plan", "note", "today", "week", "day",
};

bool is_common_word(std::string_view word) { return std::ranges::find(COMMON_WORDS, word) != COMMON_WORDS.end(); }

const std::vector<std::vector<std::string>>& spoken_punctuation_words() {
    static const std::vector<std::vector<std::string>> kWords = [] {
        std::vector<std::vector<std::string>> out;
        for (const auto& entry : SPOKEN_PUNCTUATION) out.emplace_back(entry.words().begin(), entry.words().end());
        return out;
    }();
    return kWords;
}

namespace {

using Words = std::vector<std::string>;

bool starts_with(const Words& words, const Words& prefix) {
    return prefix.size() <= words.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (common::is_white_space(common::next_scalar(s, i))) return true;
    return false;
}

PhraseIssue issue(PhraseIssueKind kind, std::string trigger, std::optional<std::string> detail = std::nullopt) {
    auto severity = kind == PhraseIssueKind::CommonWord ? PhraseIssueSeverity::Warning : PhraseIssueSeverity::Error;
    return {severity, kind, std::move(trigger), std::move(detail)};
}

// "." and the normalised key; else the canonical form of the first alias; else empty.
std::string check_label(const PhraseRecord& r) {
    if (auto key = trim_to_string(r.key); !key.empty()) return "." + key;
    if (!r.aliases.empty()) return join_strings(split_words(r.aliases.front()), " ");
    return {};
}

std::optional<PhraseIssue> check_key(const std::vector<const PhraseRecord*>& others, std::string_view key) {
    std::string_view typed = common::trim_ws(key);
    while (!typed.empty() && typed.front() == '.') typed.remove_prefix(1);
    if (common::char_count(typed) > MAX_PHRASE_KEY_CHARS)
        return issue(PhraseIssueKind::KeyTooLong, std::string(typed), std::to_string(MAX_PHRASE_KEY_CHARS));
    if (has_white_space(typed)) return issue(PhraseIssueKind::KeySpaces, std::string(typed));
    auto norm = trim_to_string(typed);
    if (norm.empty()) return std::nullopt;
    for (const auto* other : others)
        if (trim_to_string(other->key) == norm) return issue(PhraseIssueKind::DuplicateKey, std::string(typed), "." + norm);
    return std::nullopt;
}

// The first test that fires for one alias (not a repeat), or none.
std::optional<PhraseIssue> check_alias(const std::vector<const PhraseRecord*>& others, const Words& words,
                                       const std::vector<SpokenCommand>& commands) {
    const auto canonical = join_strings(words, " ");
    if (common::char_count(canonical) > MAX_PHRASE_ALIAS_CHARS)
        return issue(PhraseIssueKind::AliasTooLong, canonical, std::to_string(MAX_PHRASE_ALIAS_CHARS));
    for (const auto& c : commands)
        if (c.words == words || (c.words.size() < words.size() && starts_with(words, c.words)))
            return issue(PhraseIssueKind::FieldCommand, canonical, join_strings(c.words, " "));
    if (words.front() == "literal") return issue(PhraseIssueKind::LiteralEscape, canonical);
    for (const auto& entry : spoken_punctuation_words())
        if (entry == words || (words.size() < entry.size() && starts_with(entry, words)))
            return issue(PhraseIssueKind::Punctuation, canonical, join_strings(entry, " "));
    for (const auto* other : others)
        for (const auto& alias : other->aliases)
            if (split_words(alias) == words) return issue(PhraseIssueKind::DuplicateAlias, canonical, check_label(*other));
    if (words.size() == 1 && is_common_word(words.front())) return issue(PhraseIssueKind::CommonWord, canonical);
    return std::nullopt;
}

} // namespace

common::ojson to_json(const PhraseIssue& i) { return ipc::encode(i); }

common::ojson to_json(const std::vector<PhraseIssue>& issues) { return ipc::encode(issues); }

bool blocks_phrase(const std::vector<PhraseIssue>& issues) {
    return std::ranges::any_of(issues, [](const PhraseIssue& i) { return i.severity == PhraseIssueSeverity::Error; });
}

std::vector<PhraseIssue> check_phrase_triggers(const std::vector<PhraseRecord>& library, std::optional<std::int64_t> id,
                                               std::string_view key, const std::vector<std::string>& aliases,
                                               const FieldCommandLists& field_commands) {
    std::vector<const PhraseRecord*> others;
    for (const auto& r : library)
        if (!id || r.id != *id) others.push_back(&r);
    std::vector<PhraseIssue> issues;
    if (auto i = check_key(others, key)) issues.push_back(std::move(*i));
    const auto commands = build_field_command_table(field_commands.next, field_commands.previous);
    std::vector<Words> seen;
    for (const auto& alias : aliases) {
        auto words = split_words(alias);
        if (words.empty()) continue;
        if (std::ranges::find(seen, words) != seen.end()) {
            issues.push_back(issue(PhraseIssueKind::RepeatedAlias, join_strings(words, " ")));
            continue;
        }
        seen.push_back(words);
        if (auto i = check_alias(others, words, commands)) issues.push_back(std::move(*i));
    }
    return issues;
}

common::Result<std::vector<PhraseIssue>> check_phrase_triggers(SQLite::Database& db, std::optional<std::int64_t> id,
                                                               std::string_view key,
                                                               const std::vector<std::string>& aliases,
                                                               const FieldCommandLists& field_commands) {
    auto library = list_phrase_records(db);
    if (!library) return std::unexpected(library.error());
    return check_phrase_triggers(*library, id, key, aliases, field_commands);
}

// ---- spoken field commands ------------------------------------------------------------------

namespace {

using Kind = FieldCommandIssueKind;

struct Accepted {
    Words words;
    FieldCommandDirection direction;
};

std::string_view direction_name(FieldCommandDirection d) { return d == FieldCommandDirection::Next ? "next" : "previous"; }

std::optional<std::pair<Kind, std::optional<std::string>>> phrase_collision(const Words& words, const std::vector<Phrase>& phrases) {
    for (const auto& p : phrases) {
        if (words.size() == 1)
            if (auto key = trim_to_string(p.key); !key.empty() && key == words.front())
                return std::pair{Kind::PhraseCollision, std::optional<std::string>("." + key)};
        for (const auto& alias : p.aliases) {
            auto alias_words = split_words(alias);
            if (alias_words.empty()) continue;
            if (alias_words == words || (words.size() < alias_words.size() && starts_with(alias_words, words)))
                return std::pair{Kind::PhraseCollision, std::optional<std::string>(join_strings(alias_words, " "))};
        }
    }
    return std::nullopt;
}

// The error a command raises, in rule order; none when it is accepted.
std::optional<std::pair<Kind, std::optional<std::string>>> command_error(const Words& words, const std::vector<Phrase>& phrases,
                                                                         const std::vector<Accepted>& accepted) {
    using R = std::pair<Kind, std::optional<std::string>>;
    for (const auto& word : words)
        if (auto c = first_refused_trigger_character(word))
            return R{Kind::DisallowedCharacter, fmt::format("U+{:04X}", static_cast<std::uint32_t>(*c))};
    if (words.empty()) return R{Kind::Empty, std::nullopt};
    if (words.size() > MAX_COMMAND_WORDS) return R{Kind::TooManyWords, std::nullopt};
    if (words.size() == 1 && is_common_word(words.front())) return R{Kind::CommonWord, std::nullopt};
    if (words.front() == "literal") return R{Kind::LiteralEscape, std::nullopt};
    for (const auto& entry : spoken_punctuation_words())
        if (entry == words || (words.size() < entry.size() && starts_with(entry, words)))
            return R{Kind::PunctuationCollision, join_strings(entry, " ")};
    if (auto hit = phrase_collision(words, phrases)) return hit;
    for (const auto& a : accepted)
        if (a.words == words) return R{Kind::Duplicate, std::string(direction_name(a.direction))};
    return std::nullopt;
}

void check_list(const std::vector<std::string>& list, FieldCommandDirection direction, const std::vector<Phrase>& phrases,
                std::vector<Accepted>& accepted, FieldCommandsCheck& out, std::vector<std::string>& normalised) {
    if (list.size() > MAX_COMMANDS_PER_DIRECTION)
        out.issues.push_back({FieldCommandSeverity::Error, Kind::TooManyCommands, direction, "",
                              std::to_string(MAX_COMMANDS_PER_DIRECTION)});
    for (const auto& command : list) {
        auto words = split_words(command);
        auto text = join_strings(words, " ");
        normalised.push_back(text);
        if (auto error = command_error(words, phrases, accepted)) {
            out.issues.push_back({FieldCommandSeverity::Error, error->first, direction, text, error->second});
            continue;
        }
        if (words.size() == 1) out.issues.push_back({FieldCommandSeverity::Warning, Kind::OneWord, direction, text, std::nullopt});
        accepted.push_back({std::move(words), direction});
    }
}

} // namespace

bool FieldCommandsCheck::has_error() const {
    return std::ranges::any_of(issues, [](const FieldCommandIssue& i) { return i.severity == FieldCommandSeverity::Error; });
}

FieldCommandsCheck check_field_command_lists(const std::vector<std::string>& next, const std::vector<std::string>& previous,
                                             const std::vector<Phrase>& phrases) {
    FieldCommandsCheck out;
    std::vector<Accepted> accepted;
    check_list(next, FieldCommandDirection::Next, phrases, accepted, out, out.next);
    check_list(previous, FieldCommandDirection::Previous, phrases, accepted, out, out.previous);
    return out;
}

common::ojson to_json(const FieldCommandsCheck& check) { return ipc::encode(check); }

} // namespace corvane
