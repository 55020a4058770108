#include "phrases/phrase_index.h"

#include <gtest/gtest.h>

namespace {

using corvane::FieldCommandDirection;
using corvane::Phrase;
using corvane::PhraseIndex;
using Words = std::vector<std::string>;

TEST(PhraseIndex, KeysLabelsAndAliases) {
    const std::vector<Phrase> phrases = {
        {"SOAP", {"soap note"}, "S:"},
        {"...", {"  ", " Chest Pain  ", "x"}, "CP"},
        {"---", {}, "Unlabelled"},
        {"soap!", {"follow-up visit", "--", "!!"}, "Later soap"},
        {"lead", {}, " Shared\n"},
        {"trail", {}, "Shared"},
        {"plan", {"insert plan"}, "P1"},
        {"care", {"insert plan of care"}, "P2"},
    };
    auto index = PhraseIndex::build(phrases, {10, 11, 12, 13, 14}); // the last three get no id
    // Later phrases win a normalised key; punctuation-only keys have none.
    EXPECT_EQ(index.keys.at("soap").expansion, "Later soap");
    EXPECT_EQ(index.keys.at("soap").library_id, 13);
    EXPECT_FALSE(index.keys.contains(""));
    EXPECT_EQ(index.keys.at("trail").library_id, std::nullopt);
    // Labels: the dot key, else the first non-blank alias trimmed; first phrase wins a shared text.
    EXPECT_EQ(index.labels.at("S:"), ".soap");
    EXPECT_EQ(index.labels.at("CP"), "Chest Pain");
    EXPECT_FALSE(index.labels.contains("Unlabelled"));
    EXPECT_EQ(index.labels.at("Shared"), ".lead");
    // Aliases: words, most first (stable), empty ones dropped.
    std::vector<Words> words;
    for (const auto& a : index.spoken_aliases) words.push_back(a.words);
    EXPECT_EQ(words, (std::vector<Words>{{"insert", "plan", "of", "care"}, {"follow", "up", "visit"}, {"soap", "note"},
                                         {"chest", "pain"}, {"insert", "plan"}, {"x"}}));
    EXPECT_EQ(index.spoken_aliases[1].library_id, 13);
}

TEST(PhraseIndex, FieldCommandTable) {
    PhraseIndex index;
    index.set_field_commands({"Next, field!", "one two three four five", "", "previous field", "next"},
                             {"previous field", "back up"});
    ASSERT_EQ(index.spoken_commands.size(), 4u);
    EXPECT_EQ(index.spoken_commands[0].words, (Words{"next", "field"}));
    EXPECT_EQ(index.spoken_commands[1].words, (Words{"previous", "field"}));
    EXPECT_EQ(index.spoken_commands[1].jump, FieldCommandDirection::Next); // first list wins a duplicate
    EXPECT_EQ(index.spoken_commands[2].words, (Words{"back", "up"}));
    EXPECT_EQ(index.spoken_commands[2].jump, FieldCommandDirection::Previous);
    EXPECT_EQ(index.spoken_commands[3].words, (Words{"next"}));
}

} // namespace
