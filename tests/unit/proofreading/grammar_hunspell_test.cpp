// The program's rule group and the analysis over the real en_US Hunspell dictionary.
#include "common/unicode.h"
#include "proofreading/checker.h"
#include "proofreading/dictionary_packs.h"
#include "proofreading/grammar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <thread>

namespace {

using namespace corvane;

struct RuleCase {
    const char* rule;
    const char* fires;
    const char* replacement; // the first replacement of the finding
    const char* quiet;       // a near miss the rule leaves alone
};

const std::vector<RuleCase> kRuleCases = {
    {"SpellCheck", "the pateint was seen", "patient", "the patient was seen"},
    {"Spaces", "the  patient", " ", "the patient"},
    {"CommaFixes", "pain ,nausea", ", ", "pain, nausea and 1,000 more"},
    {"NoFrenchSpaces", "it hurts .", "", "it hurts. Dose .5 mg, wait ..."},
    {"WrongApostrophe", "don;t stop", "'", "done; stop"},
    {"EllipsisLength", "wait.... ok", "...", "wait... ok"},
    {"SentenceCapitalization", "Fine. the patient", "The", "Fine. The patient has an iPhone."},
    {"ExpandWith", "pain w/ nausea", "with", "pain w/o nausea"},
    {"ExpandWithout", "pain w/o nausea", "without", "pain w/ nausea"},
    {"ExpandTimeShorthands", "for 3 hrs", "hours", "for 3 hours and the hrs"},
    {"NumericRangeEnDash", "take 10-20 mg", "\u2013", "seen on 2024-01-15 and 20-10"},
    {"OkToOkay", "it is ok", "okay", "it is okay"},
    {"CompoundNouns", "at the bed side", "bedside", "at the bedside"},
    {"MergeWords", "the pati ent came", "patient", "the pati entered"},
    {"TransposedSpace", "th epatient", "the patient", "the patient"},
    {"DisjointPrefixes", "a non invasive test", "noninvasive", "a noninvasive test"},
    {"AnA", "a apple", "an", "an apple, a university, an hour, an MRI, a CT, vitamin A or B"},
    {"AnA", "an patient", "a", "a patient"},
};

checker::RuleFindings run_all(std::string_view text) {
    static const auto dictionary = HunspellDictionary::built_in();
    auto group = checker::curated_rule_group(dictionary);
    return group->run(checker::parse_prose(common::to_u32(text)), {});
}

TEST(grammar_rules, EachRuleFiresAndStaysQuietOnANearMiss) {
    for (const auto& c : kRuleCases) {
        const auto fired = run_all(c.fires);
        const auto it = fired.find(c.rule);
        ASSERT_NE(it, fired.end()) << c.rule << ": " << c.fires;
        ASSERT_FALSE(it->second.empty());
        const auto& f = it->second.front();
        const auto texts = replacement_texts(f.fixes, common::to_u32(c.fires).substr(f.start, f.end - f.start));
        ASSERT_FALSE(texts.empty()) << c.rule;
        EXPECT_EQ(texts.front(), c.replacement) << c.rule;
        EXPECT_FALSE(run_all(c.quiet).contains(c.rule)) << c.rule << ": " << c.quiet;
    }
}

TEST(grammar_rules, EveryRuleHasAKindAndCoversTheTable) {
    auto group = checker::curated_rule_group(HunspellDictionary::built_in());
    const auto names = group->rule_names();
    EXPECT_EQ(names.size(), 17u);
    for (const auto& name : names) {
        const CleanupRule* rule = rule_by_id(name);
        ASSERT_NE(rule, nullptr) << name;
        EXPECT_TRUE(rule->level_clinical_note || rule->level_letter) << name;
    }
}

class grammar_hunspell : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("vemtra-grammar-" + std::to_string(::getpid()) + "-" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void rebuild(const std::vector<std::string>& enabled) { rebuild_jargon_dictionary(dir, enabled, slot, true); }
    std::vector<std::string> flagged(std::string_view text, WritingMode mode = WritingMode::Letter) {
        auto list = proofreader.analyze(text, CleanupOptions{{}, mode});
        EXPECT_TRUE(list);
        std::vector<std::string> out;
        for (const auto& s : *list) out.push_back(s.original);
        return out;
    }
    std::filesystem::path dir;
    JargonDictionarySlot slot;
    grammar::Proofreader proofreader{checker::curated_rule_group, slot};
};

TEST_F(grammar_hunspell, ClinicalSentenceWithTheMedicalPackOffThenOn) {
    const std::string text = "Started metoprolol and Eliquis for tachycardia; recheck eGFR.";
    rebuild({});
    EXPECT_EQ(flagged(text), (std::vector<std::string>{"metoprolol"}));
    rebuild({"medical"});
    EXPECT_TRUE(flagged(text).empty());
}

TEST_F(grammar_hunspell, AnAddedCustomWordIsNoLongerFlagged) {
    rebuild({"custom"});
    EXPECT_EQ(flagged("The zorbix dose"), (std::vector<std::string>{"zorbix"}));
    ASSERT_TRUE(write_custom_words_file(dir, {"Zorbix"}));
    rebuild({"custom"});
    EXPECT_TRUE(flagged("The zorbix dose").empty());
}

TEST_F(grammar_hunspell, MultiWordPackTermsCoverTheirWords) {
    std::ofstream(dir / "procs.txt") << "gorblat puncture\n";
    rebuild({"procs"});
    EXPECT_EQ(flagged("A gorblat puncture was done"), std::vector<std::string>{});
    EXPECT_EQ(flagged("A gorblat was done"), (std::vector<std::string>{"gorblat"}));
}

TEST_F(grammar_hunspell, DoubledLettersAndTheCheckerTogether) {
    rebuild({});
    auto list = proofreader.analyze("tthe pateint will bee seen", CleanupOptions{{}, WritingMode::Letter});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].rule, "CorvaneDoubledLetter");
    EXPECT_EQ((*list)[1].rule, "SpellCheck");
    EXPECT_EQ((*list)[2].rule, "CorvaneDoubledRealWord");
    EXPECT_EQ(proofreader.checker_cleanup("tthe pateint will bee seen", CleanupOptions{{}, WritingMode::Letter}),
              "the patient will bee seen");
}

// A word spelled with accents that the dictionary does not know is offered its suggestion on the
// review card but never replaced on its own (neither by the cleanup nor as a confident fix the
// review applies without the card), in either writing mode; the misspelling beside it still is.
TEST_F(grammar_hunspell, AccentedWordsAreOfferedButNeverReplacedOnTheirOwn) {
    rebuild({});
    const std::string text = "Caf\u00E9 na\u00EFve fa\u00E7ade, and the pateint was seen.";
    for (const auto mode : {WritingMode::Letter, WritingMode::ClinicalNote}) {
        SCOPED_TRACE(mode == WritingMode::Letter ? "letter" : "clinical note");
        // A clinical note's spelling fixes are only offered, the misspelling's too.
        EXPECT_EQ(proofreader.checker_cleanup(text, CleanupOptions{{}, mode}),
                  mode == WritingMode::Letter ? "Caf\u00E9 na\u00EFve fa\u00E7ade, and the patient was seen." : text);
        auto list = proofreader.analyze(text, CleanupOptions{{}, mode});
        ASSERT_TRUE(list) << list.error();
        for (const auto& s : *list) {
            if (s.original == "pateint") continue;
            EXPECT_FALSE(s.auto_apply) << s.original << " -> " << s.replacements.front();
            EXPECT_FALSE(s.confident) << s.original << " -> " << s.replacements.front();
        }
    }
    auto letter = proofreader.analyze(text, CleanupOptions{{}, WritingMode::Letter});
    ASSERT_TRUE(letter);
    EXPECT_TRUE(std::any_of(letter->begin(), letter->end(), [](const TextSuggestion& s) { return s.original == "na\u00EFve"; }))
        << "the suggestion for the accented word is still offered";
}

// Analyses on eight threads while the dictionary is rebuilt fifty times: every answer equals the
// answer of a quiet single-threaded run.
TEST_F(grammar_hunspell, ConcurrentAnalysesDuringRebuilds) {
    const std::vector<std::string> texts = {"the pateint was seen  today", "a apple w/ pain for 3 hrs",
                                            "tthe nurse will bee back", "Fine. the dose was ok"};
    rebuild({});
    std::vector<std::vector<TextSuggestion>> expected;
    for (const auto& t : texts) expected.push_back(*proofreader.analyze(t, CleanupOptions{{}, WritingMode::Letter}));
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0}, runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = std::size_t(t); !done.load() || runs.load() < 64; ++i) {
                auto r = proofreader.analyze(texts[i % texts.size()], CleanupOptions{{}, WritingMode::Letter});
                if (!r || *r != expected[i % texts.size()]) ++mismatches;
                ++runs;
            }
        });
    for (int i = 0; i < 50; ++i) rebuild(i % 2 ? std::vector<std::string>{"medical"} : std::vector<std::string>{});
    done.store(true);
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GE(runs.load(), 64);
}

} // namespace
