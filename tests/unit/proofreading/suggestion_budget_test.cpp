// Spelling suggestions on a page of typo-dense text: full suggestions only for the first misspelled
// words, the quick ones (same best correction) for the rest; a cancelled analysis stops at the next
// misspelled word.
#include "proofreading/grammar.h"
#include "proofreading/word_dictionary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

using namespace corvane;

// Knows "the"; answers "fullfix" to a full suggestion and "quickfix" to a quick one, and counts them.
class CountingDictionary final : public WordDictionary {
public:
    bool knows(std::string_view word) const override { return word == "the"; }
    bool knows_exact(std::string_view word) const override { return knows(word); }
    std::vector<std::string> suggest(std::string_view) const override {
        ++full;
        if (on_full) on_full();
        return {"fullfix"};
    }
    std::vector<std::string> quick_suggest(std::string_view) const override {
        ++quick;
        return {"quickfix"};
    }
    const std::unordered_map<std::string, std::vector<std::vector<std::string>>>& phrase_terms() const override {
        return phrases_;
    }
    mutable std::atomic<int> full{0}, quick{0};
    std::function<void()> on_full;

private:
    std::unordered_map<std::string, std::vector<std::vector<std::string>>> phrases_;
};

// 500 words, every tenth one misspelled (50 different misspellings).
std::string page() {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        if (i) text += ' ';
        if (i % 10 != 9) {
            text += "the";
            continue;
        }
        const int k = i / 10;
        text += std::string("blorp") + char('a' + k / 26) + char('a' + k % 26);
    }
    return text;
}

struct SuggestionBudget : testing::Test {
    void SetUp() override {
        slot.publish({dictionary, std::make_shared<std::unordered_set<std::string>>(),
                      std::make_shared<std::unordered_set<std::string>>(), slot.next_generation()});
    }
    std::vector<std::string> first_fixes(const std::vector<TextSuggestion>& list) {
        std::vector<std::string> out;
        for (const auto& s : list)
            if (s.rule == "SpellCheck") out.push_back(s.replacements.at(0));
        return out;
    }
    std::shared_ptr<CountingDictionary> dictionary = std::make_shared<CountingDictionary>();
    JargonDictionarySlot slot;
    grammar::Proofreader proofreader{checker::curated_rule_group, slot};
};

TEST_F(SuggestionBudget, APageGetsFullSuggestionsForItsFirstMisspellingsOnly) {
    auto list = proofreader.analyze(page(), CleanupOptions{{}, WritingMode::Letter});
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> expected(50, "quickfix");
    std::fill_n(expected.begin(), checker::kFullSuggestionWords, "fullfix");
    EXPECT_EQ(first_fixes(*list), expected) << "every misspelling is reported, in text order";
    EXPECT_EQ(dictionary->full.load(), int(checker::kFullSuggestionWords));
    EXPECT_EQ(dictionary->quick.load(), 50 - int(checker::kFullSuggestionWords));
}

TEST_F(SuggestionBudget, ACancelledAnalysisStopsAtTheNextMisspelling) {
    common::CancellationToken cancel;
    dictionary->on_full = [&] {
        if (dictionary->full.load() == 2) cancel.cancel();
    };
    auto list = proofreader.analyze(page(), CleanupOptions{{}, WritingMode::Letter}, cancel);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), grammar::kCancelled);
    EXPECT_EQ(dictionary->full.load(), 2);
    EXPECT_EQ(dictionary->quick.load(), 0);
    EXPECT_TRUE(proofreader.engine_generation()) << "the engine stays for the next analysis";
    EXPECT_EQ(proofreader.checker_cleanup("the blorpzz", CleanupOptions{{}, WritingMode::Letter}, cancel),
              "the blorpzz")
        << "a cancelled cleanup leaves the text as it is";
    dictionary->on_full = nullptr;
    auto again = proofreader.analyze("the blorpzz", CleanupOptions{{}, WritingMode::Letter});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(first_fixes(*again), std::vector<std::string>{"fullfix"});
}

// The quick search's corrections are the first of Hunspell's own, in the same order.
TEST(SuggestionBudgetHunspell, QuickSuggestionsBeginTheFullList) {
    const auto dictionary = HunspellDictionary::built_in();
    for (const char* word : {"recieve", "definately", "seperate", "pateint", "hospitl", "becuase", "abdominl",
                             "neccessary", "thier", "medicaton"}) {
        const auto full = dictionary->suggest(word);
        const auto quick = dictionary->quick_suggest(word);
        ASSERT_FALSE(quick.empty()) << word;
        ASSERT_LE(quick.size(), full.size()) << word;
        EXPECT_TRUE(std::equal(quick.begin(), quick.end(), full.begin())) << word;
    }
}

} // namespace
