// Doubled-letter detection over a small fixture dictionary.
#include "common/unicode.h"
#include "proofreading/doubled_letters.h"
#include "support/word_set_dictionary.h"

#include <gtest/gtest.h>

namespace {

using corvane::DoubledFinding;

const cleanup_test::WordSetDictionary kDictionary = {
    "the", "nurse", "tool", "toll", "dinner", "diner", "patient's", "we", "will", "wee", "in", "inn", "sleep",
    "room", "a", "bee", "sting", "be", "seen", "to", "honest", "history", "off", "of", "patient", "thee",
    "and", "all", "unto", "ass", "as", "needed", "array", "tol"};

struct Case {
    const char* text;
    std::vector<DoubledFinding> expected;
};

std::vector<DoubledFinding> detect(std::string_view text, const std::unordered_set<std::string>& custom = {}) {
    return corvane::detect_doubled_letters(common::to_u32(text), kDictionary, custom);
}

TEST(grammar_doubled_letters, Cases) {
    const std::vector<Case> cases = {
        {"tthe", {{"tthe", "the", 0, 4, false}}},
        {"Tthe", {}},
        {"ii", {}},
        {"tooll", {}}, // tool and toll tie
        {"dinnner", {{"dinnner", "dinner", 0, 7, false}}},
        {"the patient\u2019ss", {{"patient\u2019ss", "patient\u2019s", 4, 14, false}}},
        {"see https://exammple.com now", {}},
        {"arrray2", {}},
        {"we will", {}},
        {"wee will", {{"wee", "we", 0, 3, true}}},
        {"wee  will", {{"wee", "we", 0, 3, true}}},
        {"wee\twill", {{"wee", "we", 0, 3, true}}},
        {"wee,will", {}},
        {"the inn the", {}},
        {"sleep inn the room", {{"inn", "in", 6, 9, true}}},
        {"a bee sting", {}},
        {"will bee seen", {{"bee", "be", 5, 8, true}}},
        {"to bee seen", {{"bee", "be", 3, 6, true}}},
        {"to bee honest", {{"bee", "be", 3, 6, true}}},
        {"to bee", {}},
        {"will bee", {{"bee", "be", 5, 8, true}}},
        {"history off", {}},
        {"history off of", {}},
        {"history off the patient", {{"off", "of", 8, 11, true}}},
        {"thee", {}},
        {"thee patient", {{"thee", "the", 0, 4, true}}},
        {"thee and all", {}},
        {"unto thee all", {}},
        {"ass needed", {{"ass", "as", 0, 3, true}}},
        {"the ass needed", {}},
        {"nurrse", {{"nurrse", "nurse", 0, 6, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.text), c.expected) << c.text;
}

TEST(grammar_doubled_letters, CustomWordsAreNeverFlaggedAndAreAccepted) {
    EXPECT_TRUE(detect("tthe", {"tthe"}).empty());
    EXPECT_EQ(detect("zzorp", {"zorp"}), (std::vector<DoubledFinding>{{"zzorp", "zorp", 0, 5, false}}));
}

TEST(grammar_doubled_letters, ScannedWords) {
    const auto chars = common::to_u32("don't  patient\u2019s' x");
    const auto words = corvane::scan_words(chars, std::vector<bool>(chars.size(), false));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(common::from_u32(words[0].word), "don't");
    EXPECT_EQ(common::from_u32(words[1].word), "patient\u2019s");
    EXPECT_EQ(common::from_u32(words[1].gap), "  ");
    EXPECT_EQ(common::from_u32(words[2].gap), "' ");
}

} // namespace
