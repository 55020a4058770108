// Spoken punctuation and the segment writer, driven the way the phrase expander drives them (a
// text without phrases or field commands).
#include "text/punctuation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using corvane::ExpansionSegment;
using corvane::PunctuationContext;
using corvane::SegmentWriter;

struct Mode {
    bool layout_commands;
    bool spoken;
};
constexpr Mode kSpoken{true, true};
constexpr Mode kLayout{true, false};
constexpr Mode kNone{false, false};

std::vector<ExpansionSegment> expand(std::string_view text, Mode mode, PunctuationContext& context,
                                     const corvane::FieldCommandTest& field_commands = {}) {
    SegmentWriter writer(context, mode.spoken);
    const auto words = corvane::split_whitespace_words(text);
    const std::span<const std::string_view> all(words);
    std::size_t i = 0;
    while (i < words.size()) {
        const auto rest = all.subspan(i);
        if (auto n = corvane::try_literal_escape(writer, rest, mode.layout_commands, mode.spoken)) {
            i += *n;
        } else if (auto m = corvane::try_spoken_punctuation(writer, rest, mode.layout_commands, mode.spoken,
                                                             field_commands)) {
            i += *m;
        } else {
            writer.push_word_autocap(words[i++]);
        }
    }
    return writer.take_segments();
}

std::string text_of(const std::vector<ExpansionSegment>& segments) {
    std::string out;
    for (const auto& s : segments) out += s.text;
    return out;
}

std::string expand_final(std::string_view text, Mode mode) {
    PunctuationContext context;
    context.is_final = true;
    return text_of(expand(text, mode, context));
}

struct ThreeModes {
    const char* input;
    const char* spoken;
    const char* layout;
    const char* none;
};

const std::vector<ThreeModes> kThreeModes = {
    {"hello period how are you question mark", "Hello. How are you?", "hello period how are you question mark",
     "hello period how are you question mark"},
    {"Hello, world. Next", "Hello world next", "Hello, world. Next", "Hello, world. Next"},
    {"ok period period", "Ok.", "ok period period", "ok period period"},
    {"ok comma period", "Ok,", "ok comma period", "ok comma period"},
    {"ok new line. fine", "Ok\nFine", "ok.\nfine", "ok new line. fine"},
    {"ok. new line fine", "Ok\nFine", "ok.\nfine", "ok. new line fine"},
    {"hello new paragraph world", "Hello\n\nWorld", "hello\n\nworld", "hello new paragraph world"},
    {"the recovery period", "The recovery period", "the recovery period", "the recovery period"},
    {"the period", "The period", "the period", "the period"},
    {"a new line", "A new line", "a new line", "a new line"},
    {"the sigmoid colon", "The sigmoid colon", "the sigmoid colon", "the sigmoid colon"},
    {"biopsy of colon", "Biopsy of colon", "biopsy of colon", "biopsy of colon"},
    {"we ate dinner period", "We ate dinner.", "we ate dinner period", "we ate dinner period"},
    {"assessment colon the patient", "Assessment colon the patient", "assessment colon the patient",
     "assessment colon the patient"},
    {"assessment colon new line plan", "Assessment:\nPlan", "assessment colon\nplan", "assessment colon new line plan"},
    {"assessment colon", "Assessment:", "assessment colon", "assessment colon"},
    {"assessment colon, plan", "Assessment: plan", "assessment colon, plan", "assessment colon, plan"},
    {"look open paren see above close paren", "Look (see above)", "look open paren see above close paren",
     "look open paren see above close paren"},
    {"open quote hi close quote", "\"hi\"", "open quote hi close quote", "open quote hi close quote"},
    {"one comma two", "One, two", "one comma two", "one comma two"},
    {"say literal comma", "Say comma", "say literal comma", "say literal comma"},
    {"say literal new line", "Say new line", "say new line", "say literal new line"},
    {"say literal", "Say literal", "say literal", "say literal"},
    {"ok semi-colon fine", "Ok; fine", "ok semi-colon fine", "ok semi-colon fine"},
    {"ok Full-stop. fine", "Ok. Fine", "ok Full-stop. fine", "ok Full-stop. fine"},
    {"ok New-line fine", "Ok\nFine", "ok\nfine", "ok New-line fine"},
    {"done. I'm here", "Done I'm here", "done. I'm here", "done. I'm here"},
    {"done. I think", "Done I think", "done. I think", "done. I think"},
    {"done. NASA called", "Done NASA called", "done. NASA called", "done. NASA called"},
    {"done. McDonald called", "Done McDonald called", "done. McDonald called", "done. McDonald called"},
    {"see Dr. smith", "See Dr. Smith", "see Dr. smith", "see Dr. smith"},
    {"well \u2026 maybe", "Well maybe", "well \u2026 maybe", "well \u2026 maybe"},
    {"stra\u00DFe period \u00DFo", "Stra\u00DFe. SSo", "stra\u00DFe period \u00DFo", "stra\u00DFe period \u00DFo"},
    {"", "", "", ""},
    {"two\nlines", "Two lines", "two lines", "two lines"},
    {"mailto:bob comma call period", "mailto:bob, call.", "mailto:bob comma call period", "mailto:bob comma call period"},
    {"see you period example.com is up", "See you. example.com is up", "see you period example.com is up",
     "see you period example.com is up"},
};

// The case's input names it (test names stay the same from run to run).
void PrintTo(const ThreeModes& c, std::ostream* os) {
    *os << '"';
    for (const char* p = c.input; *p; ++p) *os << (*p == '\n' ? "\\n" : std::string(1, *p));
    *os << '"';
}

class spoken_punctuation_modes : public testing::TestWithParam<ThreeModes> {};

TEST_P(spoken_punctuation_modes, WritesTheTextOfEachMode) {
    const auto& c = GetParam();
    EXPECT_EQ(expand_final(c.input, kSpoken), c.spoken) << c.input;
    EXPECT_EQ(expand_final(c.input, kLayout), c.layout) << c.input;
    EXPECT_EQ(expand_final(c.input, kNone), c.none) << c.input;
}

INSTANTIATE_TEST_SUITE_P(Cases, spoken_punctuation_modes, testing::ValuesIn(kThreeModes));

TEST(spoken_punctuation, AColonAtTheEndOfAStreamChunkStaysAWord) {
    PunctuationContext chunk; // is_final false
    EXPECT_EQ(text_of(expand("assessment colon", kSpoken, chunk)), "Assessment colon");
}

TEST(spoken_punctuation, AColonBeforeAFieldCommandIsTheMark) {
    PunctuationContext context;
    const corvane::FieldCommandTest next_field = [](std::span<const std::string_view> words) {
        return words.size() >= 2 && words[0] == "next" && words[1] == "field";
    };
    EXPECT_EQ(text_of(expand("plan colon next field", kSpoken, context, next_field)), "Plan: next field");
}

// A stream that feeds the text in pieces with one context writes what the whole text writes.
TEST(spoken_punctuation, FedInPiecesEqualsFedWhole) {
    struct Pieces {
        Mode mode;
        std::vector<std::string> pieces;
    };
    const std::vector<Pieces> cases = {
        {kSpoken, {"hello comma", "world period how", "are you question mark", "new line fine"}},
        {kSpoken, {"the recovery", "period was long"}},
        {kSpoken, {"look open paren see", "above close paren done"}},
        {kSpoken, {"Hello, world.", "Next thing."}},
        {kSpoken, {"see Dr.", "smith today"}},
        {kLayout, {"ok new line.", "fine new paragraph", "next"}},
        {kNone, {"one two", "three"}},
    };
    for (const auto& c : cases) {
        std::string whole_text;
        for (const auto& p : c.pieces) whole_text += (whole_text.empty() ? "" : " ") + p;
        PunctuationContext streamed;
        std::string pieces_text;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            streamed.is_final = i + 1 == c.pieces.size();
            pieces_text += text_of(expand(c.pieces[i], c.mode, streamed));
        }
        EXPECT_EQ(pieces_text, expand_final(whole_text, c.mode)) << whole_text;
    }
}

TEST(spoken_punctuation, FieldJumpsAndInsertedPhrasesReset) {
    PunctuationContext context;
    SegmentWriter writer(context, true);
    writer.push_word_autocap("hello.");
    writer.push_field_jump(corvane::FieldJumpDirection::next());
    writer.push_word_autocap("world");
    writer.push_inserted_phrase("Signed, Dr. A", 7);
    writer.push_word_autocap("Thanks");
    const auto segments = writer.take_segments();
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[0].text, "Hello");
    EXPECT_EQ(segments[1].kind, ExpansionSegment::Kind::Jump);
    EXPECT_EQ(corvane::fmt_debug(segments[1].jump), "Next");
    EXPECT_EQ(segments[2].text, "world"); // no space, no capital right after a jump
    EXPECT_EQ(segments[3], (ExpansionSegment{7, ExpansionSegment::Kind::Text, {}, " Signed, Dr. A", true}));
    EXPECT_EQ(segments[4].text, " Thanks"); // never merged into an inserted phrase
    EXPECT_FALSE(context.last_word == std::nullopt);
    EXPECT_EQ(corvane::fmt_debug(corvane::FieldJumpDirection::first_of_insert(3)), "FirstOfInsert(3)");
}

TEST(spoken_punctuation, Matching) {
    using V = std::vector<std::string_view>;
    auto match = [](Mode m, V words) { return corvane::match_spoken_punctuation(m.layout_commands, m.spoken, words); };
    auto q = match(kSpoken, {"question", "mark", "x"});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->entry->output, "?");
    EXPECT_EQ(q->words_consumed, 2u);
    auto dash = match(kSpoken, {"-", "comma"});
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->entry->output, ",");
    EXPECT_EQ(dash->words_consumed, 2u);
    auto semi = match(kSpoken, {"semi-colon"});
    ASSERT_TRUE(semi);
    EXPECT_EQ(semi->entry->output, ";");
    EXPECT_EQ(semi->words_consumed, 1u);
    EXPECT_FALSE(match(kLayout, {"comma"}));
    EXPECT_TRUE(match(kLayout, {"newline"}));
    EXPECT_FALSE(match(kNone, {"newline"}));
    EXPECT_FALSE(match(kSpoken, {"question"}));
    EXPECT_FALSE(match(kSpoken, {}));
    EXPECT_EQ(corvane::SPOKEN_PUNCTUATION.size(), 18u);
}

TEST(spoken_punctuation, TrailingMarksAndLastWords) {
    using corvane::TrailingSplit;
    const std::vector<std::pair<const char*, TrailingSplit>> cases = {
        {"world.", {"world", true}},  {"what?!", {"what", true}},  {"so,", {"so", false}},
        {"Dr.", {"Dr.", false}},      {"etc.?", {"etc.", false}},  {"U.S.", {"U.S.", false}},
        {"e.g.,", {"e.g.", false}},   {"\u2026", {"", true}},      {"\"hi.\"", {"\"hi.\"", false}},
        {"plain", {"plain", false}},  {"Mrs.", {"Mrs.", false}},   {"dr.!", {"dr.", false}},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(corvane::split_trailing_punctuation(word), expected) << word;
    EXPECT_EQ(corvane::last_word_normalized("Hello, World!"), "world");
    EXPECT_EQ(corvane::last_word_normalized("follow-up"), "up");
    EXPECT_EQ(corvane::last_word_normalized("--"), std::nullopt);
}

TEST(spoken_punctuation, WordsSplitAtEveryWhiteSpace) {
    const std::string text = "a\tb\nc\vd\fe\rf g\u0085h\u00A0i\u1680j\u2000k\u200Al\u2028m\u2029n\u202Fo\u205Fp\u3000q";
    const auto words = corvane::split_whitespace_words(text);
    ASSERT_EQ(words.size(), 17u);
    EXPECT_EQ(words.front(), "a");
    EXPECT_EQ(words.back(), "q");
    EXPECT_TRUE(corvane::split_whitespace_words("  \n ").empty());
    EXPECT_EQ(corvane::split_whitespace_words(" x\u200By ").size(), 1u); // zero width space is not white space
}

} // namespace
