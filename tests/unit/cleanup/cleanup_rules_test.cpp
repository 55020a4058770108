// The rule table, the suggestion record and the text helpers of the analysis; the tidy pass of a
// selection cleanup.
#include "common/unicode.h"
#include "cleanup/cleanup.h"
#include "text/cleanup_rules.h"
#include "proofreading/grammar.h"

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

TEST(cleanup_tidy, Cases) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"hello , world", "Hello, world"},
        {"wait!really?ok", "Wait! Really? Ok"},
        {"it is ok . see", "It is ok. See"},
        {"3 apples. and i'm done", "3 Apples. And I'm done"},
        {"pi is 3.14", "Pi is 3.14"},
        {"(i agree)", "(I agree)"},
        {"\u201Ci\u2019m here", "\u201CI\u2019m here"},
        {"a:b", "A: b"},
        {"at 3:30", "At 3:30"},
        {"  first line  \r\n\r\n  second   line ", "First line\n\nSecond line"},
        {"\u00DFtra", "SStra"},
        {" \t\n ", ""},
        {"", ""},
        {"is it i? yes", "Is it I? Yes"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cleanup::tidy_text(in), out) << in;
}

// Addresses, paths and code stay as they stand through every rule of a selection cleanup (the
// checker's fixes in both writing modes, then the tidy pass), while the rules still work beside
// them; the review card is offered no change inside them either.
TEST(cleanup_addresses, EveryRuleLeavesThemAsTheyStand) {
    struct Case {
        const char* in;
        const char* address; // the token that must come through unchanged
        const char* out;
    };
    const std::vector<Case> cases = {
        {"visit http://example.com/a,b today", "http://example.com/a,b", "Visit http://example.com/a,b today"},
        {"mailto:bob", "mailto:bob", "mailto:bob"},
        {"write to bob@example.com,then call", "bob@example.com,then", "Write to bob@example.com,then call"},
        {"edit .bashrc now", ".bashrc", "Edit .bashrc now"},
        {"the log is in ~/logs/app.log;check it", "~/logs/app.log;check", "The log is in ~/logs/app.log;check it"},
        {"open C:\\Users\\bob ,please", "C:\\Users\\bob", "Open C:\\Users\\bob, please"},
        {"www.example.com:8080/a?b=1,c=2 works.  it is fine", "www.example.com:8080/a?b=1,c=2",
         "www.example.com:8080/a?b=1,c=2 works. It is fine"},
        {"tel:+15551234 is the number", "tel:+15551234", "tel:+15551234 is the number"},
        {"see src/main.cpp:12 ,line one", "src/main.cpp:12", "See src/main.cpp:12, line one"},
    };
    for (const auto mode : {WritingMode::ClinicalNote, WritingMode::Letter}) {
        AppSettings settings = default_app_settings();
        settings.cleanup_writing_mode = mode;
        for (const auto& c : cases) {
            EXPECT_EQ(cleanup::cleanup_text(settings, c.in), c.out) << c.in;
            const auto chars = common::to_u32(c.in);
            const std::size_t at = chars.find(common::to_u32(c.address));
            ASSERT_NE(at, std::u32string::npos) << c.in;
            const std::size_t end = at + common::to_u32(c.address).size();
            auto found = grammar::analyze(c.in, CleanupOptions{{}, mode});
            ASSERT_TRUE(found) << found.error();
            for (const auto& s : *found)
                EXPECT_TRUE(s.end <= at || s.start >= end) << c.in << ": " << s.rule << " on \"" << s.original << "\"";
        }
    }
}

} // namespace
