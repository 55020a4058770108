#include "phrases/phrase_checks.h"

#include <gtest/gtest.h>

namespace {

using corvane::PhraseIssue;
using corvane::PhraseIssueKind;
using corvane::PhraseIssueSeverity;
using corvane::PhraseRecord;

PhraseIssue err(PhraseIssueKind k, std::string trigger, std::optional<std::string> detail = std::nullopt) {
    return {PhraseIssueSeverity::Error, k, std::move(trigger), std::move(detail)};
}
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}
// `n` copies of `word` with a space between them.
std::string words(std::size_t n, std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + std::string(word);
    return out;
}
PhraseIssue warn(std::string trigger) { return {PhraseIssueSeverity::Warning, PhraseIssueKind::CommonWord, std::move(trigger), std::nullopt}; }

TEST(PhraseChecks, TriggerRules) {
    const std::vector<PhraseRecord> library = {
        {7, "chest", {}, "x", "", false},
        {8, "chest!", {}, "x", "", false},
        {9, "CP", {"chest-pain"}, "x", "", false},
        {10, "", {"Bad Back", "other"}, "x", "", false},
        {11, "", {}, "x", "", false},
        {12, "z", {"the"}, "x", "", false},
    };
    using K = PhraseIssueKind;
    struct Case {
        const char* name;
        std::optional<std::int64_t> id;
        std::string key;
        std::vector<std::string> aliases;
        std::vector<PhraseIssue> want;
    };
    const std::vector<Case> cases = {
        {"key with a space skips the duplicate test", std::nullopt, "  ..Chest X ", {}, {err(K::KeySpaces, "Chest X")}},
        {"duplicate key", std::nullopt, ".Chest", {}, {err(K::DuplicateKey, "Chest", ".chest")}},
        {"own phrase left out, but not the other one", 7, "chest", {}, {err(K::DuplicateKey, "chest", ".chest")}},
        {"empty keys", std::nullopt, "...!", {"", "---"}, {}},
        {"repeated alias", std::nullopt, "", {"x-ray", "X Ray"}, {err(K::RepeatedAlias, "x ray")}},
        {"field command", std::nullopt, "", {"Next Field"}, {err(K::FieldCommand, "next field", "next field")}},
        {"alias starting with a command", std::nullopt, "", {"next-field please"}, {err(K::FieldCommand, "next field please", "next field")}},
        {"not a command", std::nullopt, "", {"field next"}, {}},
        {"beginning of a command is only common", std::nullopt, "", {"next"}, {warn("next")}},
        {"literal", std::nullopt, "", {"Literal.", "literal chest"}, {err(K::LiteralEscape, "literal"), err(K::LiteralEscape, "literal chest")}},
        {"punctuation prefix", std::nullopt, "", {"open", "semi", "open paren now"},
         {err(K::Punctuation, "open", "open paren"), err(K::Punctuation, "semi", "semi colon")}},
        {"duplicate alias labelled by key", std::nullopt, "", {"Chest Pain"}, {err(K::DuplicateAlias, "chest pain", ".cp")}},
        {"duplicate alias labelled by first alias", std::nullopt, "", {"other"}, {err(K::DuplicateAlias, "other", "bad back")}},
        {"common word", std::nullopt, "", {"The", "the chest"}, {err(K::DuplicateAlias, "the", ".z")}},
        {"key issue first, then aliases in order", std::nullopt, "a b", {"open", "Chest Pain"},
         {err(K::KeySpaces, "a b"), err(K::Punctuation, "open", "open paren"), err(K::DuplicateAlias, "chest pain", ".cp")}},
        // The caps count characters, not bytes, of the key without its dot and of the alias as it is heard.
        {"a key of 64 characters", std::nullopt, "." + repeat("é", 64), {}, {}},
        {"a key of 65 characters", std::nullopt, "." + repeat("k", 65), {}, {err(K::KeyTooLong, repeat("k", 65), "64")}},
        {"a long key is too long before anything else", std::nullopt, repeat("a b ", 1250), {},
         {err(K::KeyTooLong, repeat("a b ", 1249) + "a b", "64")}},
        {"an alias of 120 characters as heard", std::nullopt, "", {"  " + words(20, "abcde") + "f   "}, {}},
        {"an alias of 121 characters as heard", std::nullopt, "", {"Chest Pain", words(20, "abcde") + "fg"},
         {err(K::DuplicateAlias, "chest pain", ".cp"), err(K::AliasTooLong, words(20, "abcde") + "fg", "120")}},
    };
    const corvane::FieldCommandLists commands{{"next field", "next blank"}, {"previous field", "previous blank"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(corvane::check_phrase_triggers(library, c.id, c.key, c.aliases, commands), c.want);
    }
    // Without the other phrase the single common word is only a warning.
    EXPECT_EQ(corvane::check_phrase_triggers({}, std::nullopt, "", {"The"}, commands), (std::vector<PhraseIssue>{warn("the")}));
    EXPECT_EQ(common::dump_compact(corvane::to_json(std::vector<PhraseIssue>{warn("the")})),
              R"([{"severity":"warning","kind":"common_word","trigger":"the","detail":null}])");
}

TEST(PhraseFieldCommandChecks, ListRules) {
    using K = corvane::FieldCommandIssueKind;
    using D = corvane::FieldCommandDirection;
    using S = corvane::FieldCommandSeverity;
    const std::vector<corvane::Phrase> phrases = {{"HPI", {"next field please", "--"}, "x"}};
    struct Case {
        const char* name;
        std::vector<std::string> next, previous;
        std::vector<corvane::FieldCommandIssue> want;
    };
    const std::vector<Case> cases = {
        {"empty lists", {}, {}, {}},
        {"normalised, no issue", {" Next-Field! "}, {"previous field"}, {}},
        {"empty", {" , "}, {}, {{S::Error, K::Empty, D::Next, "", std::nullopt}}},
        {"too many words", {"go to the next field now please"}, {},
         {{S::Error, K::TooManyWords, D::Next, "go to the next field now please", std::nullopt}}},
        {"common word before punctuation", {"okay", "new"}, {},
         {{S::Error, K::CommonWord, D::Next, "okay", std::nullopt}, {S::Error, K::CommonWord, D::Next, "new", std::nullopt}}},
        {"one word warning", {"onward"}, {}, {{S::Warning, K::OneWord, D::Next, "onward", std::nullopt}}},
        {"punctuation", {"full", "open", "new line"}, {},
         {{S::Error, K::PunctuationCollision, D::Next, "full", "full stop"},
          {S::Error, K::PunctuationCollision, D::Next, "open", "open paren"},
          {S::Error, K::PunctuationCollision, D::Next, "new line", "new line"}}},
        {"literal twice is never a duplicate", {"literal comma", "literal comma"}, {},
         {{S::Error, K::LiteralEscape, D::Next, "literal comma", std::nullopt},
          {S::Error, K::LiteralEscape, D::Next, "literal comma", std::nullopt}}},
        {"phrase alias and key", {"next field", "next field please now", "hpi.", "hpi note"}, {},
         {{S::Error, K::PhraseCollision, D::Next, "next field", "next field please"},
          {S::Error, K::PhraseCollision, D::Next, "hpi", ".hpi"}}},
        {"duplicates", {"go on", "go on"}, {"go on"},
         {{S::Error, K::Duplicate, D::Next, "go on", "next"}, {S::Error, K::Duplicate, D::Previous, "go on", "next"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = corvane::check_field_command_lists(c.next, c.previous, c.name == std::string("phrase alias and key") ? phrases : std::vector<corvane::Phrase>{});
        EXPECT_EQ(check.issues, c.want);
        EXPECT_FALSE(check.saved);
    }
    auto eleven = corvane::check_field_command_lists(std::vector<std::string>(11, "go on"), {}, {});
    ASSERT_EQ(eleven.issues.size(), 11u);
    EXPECT_EQ(eleven.issues[0], (corvane::FieldCommandIssue{S::Error, K::TooManyCommands, D::Next, "", "10"}));
    EXPECT_EQ(eleven.next.size(), 11u);
    auto normalised = corvane::check_field_command_lists({" Next-Field! ", " , "}, {}, {});
    EXPECT_EQ(normalised.next, (std::vector<std::string>{"next field", ""}));
    EXPECT_EQ(common::dump_compact(corvane::to_json(normalised)),
              R"({"next":["next field",""],"previous":[],"issues":[{"severity":"error","kind":"empty","direction":"next","command":"","detail":null}],"saved":false})");
}

} // namespace
