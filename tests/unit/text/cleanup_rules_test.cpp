// The rule table, the suggestion record and the text helpers of the analysis.
#include "common/unicode.h"
#include "text/cleanup_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane;

// Every rule by its id, in the table's order, each with the label and the reason its findings
// show and a level of 0 to 2 in both modes: a rule dropped from the table (which leaves an empty
// entry at the end of the fixed-size array), renamed, listed twice or left without a text fails.
TEST(cleanup_rules, EveryRuleIsListedWithItsTexts) {
    const std::vector<std::string_view> expected = {
        "CorvaneDoubledLetter", "CorvaneDoubledRealWord", "SpellCheck", "Spaces", "CommaFixes", "NoFrenchSpaces",
        "WrongApostrophe", "EllipsisLength", "SentenceCapitalization", "ExpandWith", "ExpandWithout", "ExpandMinimum",
        "ExpandTimeShorthands", "NumericRangeEnDash", "OkToOkay", "CompoundNouns", "LongSentences", "MergeWords",
        "TransposedSpace", "DisjointPrefixes", "AnA", "OrthographicConsistency", "MoreAdjective", "MissingPreposition",
        "SplitWords"};
    std::vector<std::string_view> ids;
    for (const auto& r : CLEANUP_RULES) {
        ids.push_back(r.id);
        EXPECT_FALSE(r.title.empty()) << "rule " << ids.size() << " \"" << r.id << "\" has no label";
        EXPECT_FALSE(r.description.empty()) << "rule " << ids.size() << " \"" << r.id << "\" has no reason";
        EXPECT_LE(r.level_clinical_note, 2) << r.id;
        EXPECT_LE(r.level_letter, 2) << r.id;
    }
    EXPECT_EQ(ids, expected);
}

TEST(cleanup_rules, TableAndLabels) {
    std::vector<std::string_view> off_in_both;
    for (const auto& r : CLEANUP_RULES)
        if (r.level_clinical_note == 0 && r.level_letter == 0) off_in_both.push_back(r.id);
    EXPECT_EQ(off_in_both, (std::vector<std::string_view>{"ExpandMinimum", "OrthographicConsistency", "MoreAdjective",
                                                          "MissingPreposition", "SplitWords"}));
    EXPECT_EQ(rule_label("SpellCheck"), "Spelling");
    EXPECT_EQ(rule_label("PossessiveNoun"), "Possessive noun");
    EXPECT_EQ(rule_label("ABC"), "A b c");
    EXPECT_EQ(rule_label("X"), "X");
    EXPECT_EQ(rule_label(""), "");
    EXPECT_EQ(rule_label("\u00C9t\u00C9"), "\u00C9t \u00E9");
    EXPECT_EQ(rule_by_id("spellcheck"), nullptr); // case-sensitive
    EXPECT_EQ(lint_kind_name(LintKind::WordChoice), "WordChoice");
    EXPECT_EQ(LINT_KIND_POLICY[17].reason, "Looks like a typing slip.");
}

TEST(cleanup_rules, EditDistance) {
    EXPECT_EQ(edit_distance("abc", "acb"), 1u);
    EXPECT_EQ(edit_distance("abc", "ca"), 3u);
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("form", "from"), 1u);
    EXPECT_EQ(edit_distance("\u00E9t\u00E9", "ete"), 2u); // characters, not bytes
}

TEST(cleanup_rules, SentenceStartsAndTechnicalTokens) {
    auto start = [](std::string_view text, std::size_t p) { return is_sentence_start(common::to_u32(text), p); };
    EXPECT_TRUE(start("", 0));
    EXPECT_TRUE(start("Hello. \u201Cworld", 8));
    EXPECT_FALSE(start("Hello, world", 7));
    EXPECT_TRUE(start("Plan:\n- item", 8));
    auto technical = [](std::string_view token) { return is_technical_token(common::to_u32(token)); };
    for (auto t : {"C:\\temp", "user_name", "mp3", "e.g.", "report.pdf", "https://x", "www.site", "(.txt", "#tag", "a@b"})
        EXPECT_TRUE(technical(t)) << t;
    for (auto t : {"hello", "don't", "end.", "(word)", "x."}) EXPECT_FALSE(technical(t)) << t;
    auto address = [](std::string_view token) { return is_address_token(common::to_u32(token)); };
    for (auto t : {"mailto:bob", "(tel:+1555)", "bob@example.com", "/usr/bin", "~/notes", "./run", "a/b/c", "C:\\temp",
                   "http://x/a,b", "example.com", ".bashrc", "user_name"})
        EXPECT_TRUE(address(t)) << t;
    // Numbers and clinical shorthand are technical for spelling but get the other rules.
    for (auto t : {"10-20", "3hrs", "w/", "w/o", "d/c", "and/or", "mailto:", "a:b", "Note:"}) EXPECT_FALSE(address(t)) << t;
}

TEST(cleanup_rules, JargonWords) {
    const std::unordered_set<std::string> terms = {"metoprolol", "d/c", "egfr"};
    EXPECT_FALSE(is_jargon_word("Metoprolol", "x", {}));
    EXPECT_TRUE(is_jargon_word("", "Metoprolol", terms));
    EXPECT_FALSE(is_jargon_word("", "metoprolo", terms));
    EXPECT_TRUE(is_jargon_word("D/C", "dc", terms));
    EXPECT_TRUE(is_jargon_word("eGFR-based", "x", terms)); // a letter-and-digit piece
    EXPECT_FALSE(is_jargon_word("based on", "x", terms));
}

TEST(cleanup_rules, ReplacementTextsAndOrder) {
    using K = CheckerFix::Kind;
    const std::vector<CheckerFix> fixes = {{K::Replace, U"colour"}, {K::InsertAfter, U"s"}, {K::Remove, {}},
                                           {K::Replace, U"color"},  {K::Replace, U"colour"}};
    EXPECT_EQ(replacement_texts(fixes, U"color"), (std::vector<std::string>{"colour", "colors", "", "colour"}));

    std::vector<TextSuggestion> list(4);
    list[0].start = 5, list[0].end = 6, list[0].rule = "SpellCheck";
    list[1].start = 5, list[1].end = 9, list[1].rule = "CorvaneDoubledLetter";
    list[2].start = 1, list[2].end = 2, list[2].rule = "Spaces";
    list[3].start = 5, list[3].end = 6, list[3].rule = "AnA";
    sort_suggestions(list);
    EXPECT_EQ(list[0].rule, "Spaces");
    EXPECT_EQ(list[1].rule, "CorvaneDoubledLetter"); // own rules first at the same start
    EXPECT_EQ(list[2].rule, "SpellCheck");           // equal keys keep their order
    EXPECT_EQ(list[3].rule, "AnA");
}

TEST(cleanup_rules, SuggestionJsonKeysInOrder) {
    TextSuggestion s{2, 5, "Typo", "m", "abc", {"x"}, "CorvaneDoubledLetter", "Doubled-letter typos",
                     SuggestionCategory::Correctness, "r", true, false};
    EXPECT_EQ(common::dump_compact(to_json(s)),
              R"({"start":2,"end":5,"kind":"Typo","message":"m","original":"abc","replacements":["x"],)"
              R"("rule":"CorvaneDoubledLetter","rule_label":"Doubled-letter typos","category":"correctness",)"
              R"("reason":"r","auto_apply":true,"confident":false})");
    AppSettings settings;
    settings.cleanup_muted_rules = {"Spaces", "AnA", "Spaces"};
    settings.cleanup_writing_mode = WritingMode::Letter;
    const auto options = CleanupOptions::from_settings(settings);
    EXPECT_EQ(options.muted_rules.size(), 2u);
    EXPECT_EQ(options.writing_mode, WritingMode::Letter);
}

} // namespace
