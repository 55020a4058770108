#include "kestrune/decode/subword_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(ByteFallbackToken, ReadsOnlyTheExactForm) {
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"<0x41>", 0x41}, {"<0xff>", 255}, {"<0xFF>", 255}, {"<0x00>", 0}, {"<0x+A>", 10},
        {"<0X41>", std::nullopt}, {"<0x4>", std::nullopt}, {"<0x411>", std::nullopt}, {"<0xG1>", std::nullopt},
        {"<0x-1>", std::nullopt}, {"<0x4G>", std::nullopt}, {"(0x41)", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [token, expected] : cases) {
        auto got = kestrune::parse_byte_fallback_token(token);
        if (expected) {
            ASSERT_TRUE(got.has_value()) << token;
            EXPECT_EQ(*got, *expected) << token;
        } else {
            EXPECT_FALSE(got.has_value()) << token;
        }
    }
}

TEST(WordMarker, BecomesOneSpaceEach) {
    EXPECT_EQ(kestrune::replace_word_marker("\u2581Hello\u2581\u2581world"), " Hello  world");
    EXPECT_EQ(kestrune::replace_word_marker("plain"), "plain");
    // A lone lead byte of the marker stays as it is.
    EXPECT_EQ(kestrune::replace_word_marker("a\xE2\x96"), "a\xE2\x96");
}

TEST(IdsToTokens, SkipsUnknownAndOutOfRange) {
    std::vector<std::string> list = {"a", "<unk>", "c"};
    std::int64_t ids[] = {0, 99, 2, -1};
    EXPECT_EQ(kestrune::ids_to_tokens(ids, list), (std::vector<std::string_view>{"a", "c"}));
    std::int64_t one[] = {1};
    EXPECT_TRUE(kestrune::ids_to_tokens(one, list).empty());
    std::vector<std::string> with_blank = {"", "<blk>"};
    std::int64_t both[] = {0, 1};
    EXPECT_EQ(kestrune::ids_to_tokens(both, with_blank), (std::vector<std::string_view>{"", "<blk>"}));
}

TEST(JoinSentencepiece, Table) {
    struct Case { std::vector<std::string_view> tokens; const char* text; };
    const Case cases[] = {
        {{"\u2581Hello", "\u2581world"}, "Hello world"},
        {{"\u2581don", "\u2581'", "t"}, "don't"},
        {{"\u2581", "\u2581"}, ""},
        {{" tab\t", "x "}, "tab\tx"},
        {{"\u2581a", "\u2581\u2581'b"}, "a 'b"},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrune::join_sentencepiece_tokens(c.tokens), c.text);
}

} // namespace
