// The analysis pass over a scripted rule group: mode policy, muting, custom words, the spelling
// filter, the flags, order and overlaps, engine rebuilds and checker failures.
#include "common/unicode.h"
#include "proofreading/grammar.h"
#include "support/word_set_dictionary.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace corvane;
using checker::Finding;
using checker::RuleConfig;
using checker::RuleFindings;

// What the scripted group reports and what it saw.
struct Script {
    std::vector<std::string> names = {"AnA", "SpellCheck", "Spaces", "PossessiveNoun", "SplitWords"};
    RuleConfig defaults = {{"AnA", true}, {"SpellCheck", true}, {"Spaces", true}, {"PossessiveNoun", true},
                           {"SplitWords", false}};
    RuleFindings findings;
    bool throw_on_run = false;
    int builds = 0;
    std::vector<RuleConfig> configs;
};

class ScriptedGroup final : public checker::RuleGroup {
public:
    explicit ScriptedGroup(Script& s) : s_(s) {}
    std::vector<std::string> rule_names() const override { return s_.names; }
    RuleConfig default_config() const override { return s_.defaults; }
    void set_config(RuleConfig config) override {
        config_ = config;
        s_.configs.push_back(std::move(config));
    }
    RuleFindings run(const checker::Document&, const checker::RunLimits&) override {
        if (s_.throw_on_run) throw std::runtime_error("scripted failure");
        RuleFindings out;
        for (const auto& [rule, list] : s_.findings)
            if (auto it = config_.find(rule); it != config_.end() && it->second) out.emplace(rule, list);
        return out;
    }

private:
    Script& s_;
    RuleConfig config_;
};

Finding fix(std::size_t start, std::size_t end, std::vector<std::u32string> replacements, LintKind kind = LintKind::Spelling) {
    Finding f{start, end, kind, "scripted", {}};
    for (auto& r : replacements) f.fixes.push_back({CheckerFix::Kind::Replace, std::move(r)});
    return f;
}

class grammar_policy : public testing::Test {
protected:
    void SetUp() override { publish({}, {}); }
    void publish(std::unordered_set<std::string> jargon, std::unordered_set<std::string> custom) {
        static const auto dictionary = std::make_shared<cleanup_test::WordSetDictionary>(
            std::initializer_list<std::string>{"the", "will", "we", "wee", "patient", "nurse"});
        slot.publish({dictionary, std::make_shared<std::unordered_set<std::string>>(std::move(jargon)),
                      std::make_shared<std::unordered_set<std::string>>(std::move(custom)), slot.next_generation()});
    }
    std::vector<TextSuggestion> analyze(std::string_view text, WritingMode mode, std::set<std::string, std::less<>> muted = {}) {
        auto r = proofreader.analyze(text, CleanupOptions{std::move(muted), mode});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : std::vector<TextSuggestion>{};
    }
    Script script;
    JargonDictionarySlot slot;
    grammar::Proofreader proofreader{[this](std::shared_ptr<const WordDictionary>) {
                                         ++script.builds;
                                         return std::make_unique<ScriptedGroup>(script);
                                     },
                                     slot};
};

TEST_F(grammar_policy, BlankTextBuildsNothing) {
    EXPECT_TRUE(analyze(" \n\t", WritingMode::Letter).empty());
    EXPECT_EQ(script.builds, 0);
    EXPECT_EQ(proofreader.engine_generation(), std::nullopt);
}

TEST_F(grammar_policy, UnlistedRulesOnlyInLetter) {
    script.findings["PossessiveNoun"] = {fix(0, 3, {U"The"}, LintKind::Typo)};
    EXPECT_TRUE(analyze("teh cat", WritingMode::ClinicalNote).empty());
    EXPECT_FALSE(script.configs.back().at("PossessiveNoun"));
    EXPECT_FALSE(script.configs.back().at("AnA")); // off in clinical_note by its level
    const auto letter = analyze("teh cat", WritingMode::Letter);
    ASSERT_EQ(letter.size(), 1u);
    EXPECT_EQ(letter[0].kind, "Typo");
    EXPECT_EQ(letter[0].category, SuggestionCategory::Correctness);
    EXPECT_EQ(letter[0].reason, "Looks like a typing slip.");
    EXPECT_EQ(letter[0].rule_label, "Possessive noun");
    EXPECT_TRUE(letter[0].auto_apply);
    EXPECT_TRUE(letter[0].confident);
    EXPECT_FALSE(script.configs.back().at("SplitWords")); // listed, level 0 in letter too
    EXPECT_TRUE(script.configs.back().at("PossessiveNoun")); // the group's default
}

TEST_F(grammar_policy, MutedRules) {
    script.findings["SpellCheck"] = {fix(4, 9, {U"nurse"})};
    EXPECT_EQ(analyze("the nurce", WritingMode::Letter).size(), 1u);
    EXPECT_TRUE(analyze("the nurce", WritingMode::Letter, {"SpellCheck"}).empty());
    EXPECT_FALSE(script.configs.back().at("SpellCheck"));
    EXPECT_EQ(analyze("the nurce", WritingMode::Letter, {"NoSuchRule"}).size(), 1u);
    EXPECT_EQ(analyze("tthe nurse", WritingMode::Letter).front().rule, "CorvaneDoubledLetter");
    script.findings.clear();
    EXPECT_TRUE(analyze("tthe nurse", WritingMode::Letter, {"CorvaneDoubledLetter"}).empty());
}

TEST_F(grammar_policy, OverlapsWithDoubledLettersAndEachOther) {
    // "wee will": a doubled real word at 0..3.
    script.findings["AnA"] = {fix(0, 2, {U"x"}, LintKind::Grammar)};          // overlaps, sorts first: dropped
    script.findings["Spaces"] = {fix(3, 4, {U""}, LintKind::Formatting)};    // touches it: kept
    auto list = analyze("wee will", WritingMode::Letter);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].rule, "CorvaneDoubledRealWord");
    EXPECT_FALSE(list[0].confident);
    EXPECT_EQ(list[1].rule, "Spaces");
    // Two findings with the same span: the first rule name in byte order stays.
    script.findings["AnA"] = {fix(4, 8, {U"x"}, LintKind::Grammar)};
    script.findings["Spaces"] = {fix(4, 8, {U"y"}, LintKind::Formatting)};
    list = analyze("the will", WritingMode::Letter);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rule, "AnA");
}

TEST_F(grammar_policy, CustomWordsAreNotReported) {
    publish({}, {"metoprolol"});
    script.findings["SpellCheck"] = {fix(4, 14, {U"metropolis"})};
    EXPECT_TRUE(analyze("the Metoprolol", WritingMode::Letter).empty());
}

struct SpellingCase {
    const char* text;
    std::size_t start, end;
    std::u32string replacement;
    WritingMode mode;
    bool reported, auto_apply, confident;
};

TEST_F(grammar_policy, SpellingFilterAndFlags) {
    using W = WritingMode;
    const std::vector<SpellingCase> cases = {
        {"an MRII here", 3, 7, U"MRI", W::Letter, false, false, false},        // two capitals
        {"an ab here", 3, 5, U"an", W::Letter, false, false, false},           // two letters
        {"see abc1 here", 4, 8, U"abc", W::Letter, false, false, false},       // a digit
        {"see ddx here", 4, 7, U"dd", W::Letter, false, false, false},         // an abbreviation
        {"see Ddx here", 4, 7, U"dd", W::Letter, false, false, false},
        {"see www.nurce.com", 8, 13, U"nurse", W::Letter, false, false, false}, // inside an address
        {"see /usr/nurce", 9, 14, U"nurse", W::Letter, false, false, false},    // inside a path
        {"see #nurce", 5, 10, U"nurse", W::Letter, false, false, false},
        {"see @nurce", 5, 10, U"nurse", W::Letter, false, false, false},
        {"the Nurce came", 4, 9, U"Nurse", W::Letter, false, false, false},     // capital mid-sentence
        {"Nurce came", 0, 5, U"Nurse", W::Letter, true, false, false},          // sentence start, one edit
        {"Nrsue came", 0, 5, U"Nurse", W::Letter, false, false, false},         // sentence start, two edits
        {"the nrsue", 4, 9, U"nurse", W::ClinicalNote, false, false, false},    // two edits in clinical_note
        {"the nrsue", 4, 9, U"nurse", W::Letter, true, false, false},           // kept in letter
        {"the nurce", 4, 9, U"nurse", W::ClinicalNote, true, false, true},      // level 1
        {"the nurce", 4, 9, U"nurse", W::Letter, true, true, true},             // level 2
        {"the nusre", 4, 9, U"nurse", W::Letter, true, true, true},             // a swap is one edit
        {"the nurces.", 4, 11, U"nurses.", W::ClinicalNote, false, false, false}, // the stem is two edits away
    };
    for (const auto& c : cases) {
        script.findings["SpellCheck"] = {fix(c.start, c.end, {c.replacement})};
        const auto list = analyze(c.text, c.mode);
        ASSERT_EQ(list.size(), c.reported ? 1u : 0u) << c.text;
        if (!c.reported) continue;
        EXPECT_EQ(list[0].auto_apply, c.auto_apply) << c.text;
        EXPECT_EQ(list[0].confident, c.confident) << c.text;
    }
}

TEST_F(grammar_policy, JargonWithdrawsTheFlags) {
    publish({"nurce"}, {});
    script.findings["SpellCheck"] = {fix(4, 9, {U"nurse"})};
    const auto list = analyze("the nurce", WritingMode::Letter);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].auto_apply);
    EXPECT_FALSE(list[0].confident);
}

TEST_F(grammar_policy, PossessiveSuggestionsOnlyForApostrophes) {
    script.findings["SpellCheck"] = {fix(4, 9, {U"nurse's", U"nurse\u2019s", U"nurse"})};
    auto list = analyze("the nurce", WritingMode::Letter);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].replacements, std::vector<std::string>{"nurse"});
    script.findings["SpellCheck"] = {fix(4, 9, {U"nurse's"})};
    EXPECT_TRUE(analyze("the nurce", WritingMode::Letter).empty());
    script.findings["SpellCheck"] = {fix(4, 11, {U"nurse's"})};
    EXPECT_EQ(analyze("the nurce's", WritingMode::Letter).size(), 1u);
}

TEST_F(grammar_policy, ImpossibleSpansAndFixlessFindingsAreDropped) {
    script.findings["Spaces"] = {fix(5, 3, {U"x"}), fix(2, 99, {U"x"}), fix(0, 3, {})};
    EXPECT_TRUE(analyze("the cat", WritingMode::Letter).empty());
}

TEST_F(grammar_policy, NewGenerationRebuildsTheEngine) {
    analyze("the cat", WritingMode::Letter);
    analyze("the cat", WritingMode::ClinicalNote);
    EXPECT_EQ(script.builds, 1);
    publish({}, {});
    analyze("the cat", WritingMode::Letter);
    EXPECT_EQ(script.builds, 2);
    EXPECT_EQ(proofreader.engine_generation(), slot.snapshot().generation);
}

TEST_F(grammar_policy, AFailingCheckerIsReportedOnceThenRebuilt) {
    script.throw_on_run = true;
    auto r = proofreader.analyze("the cat", CleanupOptions{{}, WritingMode::Letter});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The offline checker hit an internal error.");
    EXPECT_EQ(proofreader.engine_generation(), std::nullopt);
    script.throw_on_run = false;
    EXPECT_TRUE(proofreader.analyze("the cat", CleanupOptions{{}, WritingMode::Letter}));
    EXPECT_EQ(script.builds, 2);
}

TEST_F(grammar_policy, CheckerCleanupAppliesAutoFixesOrFallsBack) {
    script.findings["AnA"] = {fix(0, 1, {U"an"}, LintKind::Grammar)};
    script.findings["Spaces"] = {fix(7, 9, {U" "}, LintKind::Formatting)};
    const CleanupOptions letter{{}, WritingMode::Letter};
    EXPECT_EQ(proofreader.checker_cleanup("a apple  pie", letter), "an apple pie");
    script.throw_on_run = true;
    EXPECT_EQ(proofreader.checker_cleanup("a apple  pie", letter), "a apple  pie");
}

// Which fixes of a word spelled with accents stay automatic: one that keeps its letters (other
// spaces around it, another case) does; one that changes them (a letter dropped, an accent taken
// off, a decomposed accent taken off) is only offered.
TEST_F(grammar_policy, AccentedWordsKeepTheirLettersUnlessOffered) {
    const std::u32string text = U"x caf\u00E9  na\u00EFve fa\u00E7ade cafe\u0301 Sm\u00F8rrebr\u00F8d";
    script.findings["Spaces"] = {fix(2, 8, {U"caf\u00E9 "}, LintKind::Formatting),
                                 fix(8, 13, {U"NA\u00CFVE"}, LintKind::Formatting),
                                 fix(14, 20, {U"facade"}, LintKind::Formatting),
                                 fix(21, 26, {U"cafe"}, LintKind::Formatting),
                                 fix(27, 37, {U"Smorrebrod"}, LintKind::Formatting)};
    const std::vector<bool> automatic = {true, true, false, false, false};
    const auto list = analyze(common::from_u32(text), WritingMode::Letter);
    ASSERT_EQ(list.size(), automatic.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].auto_apply, automatic[i]) << list[i].original;
        EXPECT_EQ(list[i].confident, automatic[i]) << list[i].original;
    }
}

TEST(grammar_auto_fixes, AppliesLastFirstAndRefusesRangesThatDoNotFit) {
    std::vector<TextSuggestion> list(3);
    list[0] = {0, 1, "", "", "a", {"an"}, "AnA", "", SuggestionCategory::Correctness, "", true, true};
    list[1] = {2, 7, "", "", "apple", {"pear"}, "X", "", SuggestionCategory::Correctness, "", false, true};
    list[2] = {8, 11, "", "", "pie", {""}, "Y", "", SuggestionCategory::Correctness, "", true, false};
    EXPECT_EQ(grammar::apply_auto_fixes("a apple pie", list), "an apple ");
    list[2].end = 40;
    EXPECT_FALSE(grammar::apply_auto_fixes("a apple pie", list));
}

} // namespace
