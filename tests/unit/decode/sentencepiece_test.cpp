#include "kestrune/decode/sentencepiece.h"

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

} // namespace
