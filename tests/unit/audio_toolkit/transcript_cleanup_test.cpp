// Transcript cleanup: custom-word correction, filler words, stutters and white space.
#include "audio_toolkit/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using corvane::AppSettings;

struct CleanupCase {
    const char* name;
    std::vector<std::string> custom_words;
    const char* input;
    const char* expected;
    double threshold = 0.18;
    const char* language = "en";
    std::optional<std::vector<std::string>> fillers = std::nullopt;
    bool in_engine = false;
};

AppSettings settings_for(const CleanupCase& c) {
    AppSettings s;
    s.custom_words = c.custom_words;
    s.word_correction_threshold = c.threshold;
    s.selected_language = c.language;
    s.custom_filler_words = c.fillers;
    return s;
}

const std::vector<CleanupCase> kCases = {
    {"two words make one custom word", {"Metoprolol"}, "the meta prolol dose", "the Metoprolol dose"},
    {"the key from the sentence start is tried first", {"Metoprolol"}, "The meta prolol", "The Metoprolol"},
    {"a capital first word gives a capital", {"Metoprolol"}, "Meta prolol", "Metoprolol"},
    {"one edit of ten is below the threshold", {"Sertraline"}, "certraline", "Sertraline"},
    {"the threshold is strict", {"Sertraline"}, "certraline", "certraline", 0.1},
    {"a single capital letter makes all capitals", {"Ibuprofen"}, "I be profen", "IBUPROFEN"},
    {"capital first letter", {"eGFR"}, "Egfr was low", "EGFR was low"},
    {"stored case for a lower-case word", {"eGFR"}, "egfr was low", "eGFR was low"},
    {"the two-word key wins", {"eGFR"}, "egfr is low", "eGFR low"},
    {"an ampersand is also spelled out", {"R&D"}, "r and d budget", "R&D budget"},
    {"threshold zero replaces nothing", {"Metoprolol"}, "metoprolol", "metoprolol", 0.0},
    {"negative threshold replaces nothing", {"Metoprolol"}, "metoprolol", "metoprolol", -1.0},
    {"equal scores take the first listed", {"Anna", "Anne"}, "anni", "Anna"},
    {"inner punctuation goes, outer stays", {"Carboplatin"}, "carbo, platin.", "Carboplatin."},
    {"multi-byte edge marks stay whole", {"Metoprolol"}, "\u00BFmetoprolol\u00BB", "\u00BFMetoprolol\u00BB"},
    {"custom words in the engine are not applied", {"Metoprolol"}, "the meta\nprolol dose", "the meta prolol dose",
     0.18, "en", std::nullopt, true},
    {"English fillers with their punctuation", {}, "um, so um. I think", "so I think"},
    {"fillers match case-insensitively", {}, "Um okay", "okay"},
    {"punctuation before a filler stays", {}, "So, um, okay", "So, okay"},
    {"an upper-case code takes the other list", {}, "um ok uh", "um ok", 0.18, "EN"},
    {"a region suffix is cut", {}, "um ok", "ok", 0.18, "en-US"},
    {"German fillers", {}, "also \u00E4hm gut", "also gut", 0.18, "de_DE"},
    {"Russian fillers in Cyrillic", {}, "\u0445\u043C \u0434\u0430", "\u0434\u0430", 0.18, "ru"},
    {"auto takes the other list", {}, "uh um yes", "um yes", 0.18, "auto"},
    {"an empty own list removes nothing", {}, "um uh ok", "um uh ok", 0.18, "en", std::vector<std::string>{}},
    {"an own list replaces the built-in one", {}, "like um like", "um", 0.18, "en", std::vector<std::string>{"like"}},
    {"own fillers are literal text", {}, "a+b c", "c", 0.18, "en", std::vector<std::string>{"a+b"}},
    {"a doubled word stays", {}, "the the", "the the"},
    {"three in any case collapse", {}, "the The THE end", "the end"},
    {"commas make words non-alphabetic", {}, "no, no, no", "no, no, no"},
    {"numbers never collapse", {}, "1 1 1", "1 1 1"},
    {"only fillers give nothing", {}, "um uh hmm", ""},
    {"only white space gives nothing", {}, " \t\n ", ""},
    {"a line break becomes a space", {}, "first\nsecond", "first second"},
    {"next line and vertical tab are white space", {}, "a\u0085b\vc", "a b c"},
    {"the headless dictation", {"Metoprolol"}, "um the the the meta prolol dose", "the Metoprolol dose"},
};

// A case prints as its name (test names stay the same from run to run).
void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.name; }

class transcript_cleanup : public testing::TestWithParam<CleanupCase> {};

TEST_P(transcript_cleanup, Cleans) {
    const auto& c = GetParam();
    EXPECT_EQ(corvane::clean_transcript_text(c.input, settings_for(c), c.in_engine), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, transcript_cleanup, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(transcript_cleanup_helpers, SoundexCodes) {
    EXPECT_EQ(corvane::soundex_code("pfister"), "p123");
    EXPECT_EQ(corvane::soundex_code("metaprolol"), "m316");
    EXPECT_EQ(corvane::soundex_code("metoprolol"), "m316");
    EXPECT_EQ(corvane::soundex_code("certraline"), "c636");
    EXPECT_EQ(corvane::soundex_code("ibeprofen"), "i116");
    EXPECT_EQ(corvane::soundex_code("egfris"), "e216");
    EXPECT_EQ(corvane::soundex_code("ashcraft"), "a261"); // h does not separate equal codes
    EXPECT_EQ(corvane::soundex_code("a"), "a000");
}

TEST(transcript_cleanup_helpers, MatchKeysAndEdges) {
    EXPECT_EQ(corvane::normalize_match_key("R&D"), "rd");
    EXPECT_EQ(corvane::normalize_match_key("Don't-Stop 2"), "dontstop2");
    EXPECT_EQ(corvane::normalize_match_key("\u00C9T\u00C9"), "\u00E9t\u00E9");
    EXPECT_EQ(corvane::split_edge_punctuation("\u201Cword,\u201D"), (std::pair<std::string_view, std::string_view>{"\u201C", ",\u201D"}));
    EXPECT_EQ(corvane::split_edge_punctuation("--"), (std::pair<std::string_view, std::string_view>{"--", "--"}));
    EXPECT_EQ(corvane::filler_words_for_language("en").size(), 15u);
    EXPECT_EQ(corvane::filler_words_for_language("pt_BR").front(), "ahm");
    EXPECT_EQ(corvane::filler_words_for_language("eng").size(), 12u);
    EXPECT_EQ(corvane::filler_words_for_language("").size(), 12u);
    EXPECT_EQ(corvane::filler_words_for_language("ja").size(), 2u);
}

} // namespace
