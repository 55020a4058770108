#include "common/debug_fmt.h"
#include "common/json_out.h"
#include "common/unicode.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

TEST(Unicode, TrimCaseCountLossy) {
    EXPECT_EQ(common::trim_ws("\u3000 \t a b\u00a0\n"), "a b");
    EXPECT_EQ(common::trim_ws("\u200b x"), "\u200b x"); // zero-width space is not White_Space
    EXPECT_EQ(common::to_lower("\u0130"), "i\u0307");   // one character becomes two
    EXPECT_EQ(common::to_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2"); // final sigma
    EXPECT_EQ(common::to_lower("\u03a3\u0391"), "\u03c3\u03b1");
    EXPECT_EQ(common::to_upper("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(common::char_count("h\u00e9\U0001F600"), 3u);
    EXPECT_EQ(common::utf8_lossy("a\xff" "b\xe2\x82" "c"), "a\ufffd" "b\ufffd" "c");
    EXPECT_EQ(common::utf8_lossy("\xf0\x9f\x98"), "\ufffd");
    EXPECT_FALSE(common::is_valid_utf8("\xed\xa0\x80")); // encoded surrogate
}

// Digests, header names and range units compare their ASCII letters without case, everything else
// exactly.
TEST(Unicode, EqualIgnoringAsciiCase) {
    EXPECT_TRUE(common::equal_ignoring_ascii_case("ABCdef09", "abcDEF09"));
    EXPECT_TRUE(common::equal_ignoring_ascii_case("", ""));
    EXPECT_FALSE(common::equal_ignoring_ascii_case("abc", "abcd"));
    EXPECT_FALSE(common::equal_ignoring_ascii_case("abc", "abd"));
    EXPECT_FALSE(common::equal_ignoring_ascii_case("\u00C9", "\u00E9")); // only ASCII letters fold
    EXPECT_FALSE(common::equal_ignoring_ascii_case("[", "{"));             // 0x5B and 0x7B are no letters
}

TEST(DebugFormat, DurationsLikeRust) {
    struct Case {
        std::chrono::nanoseconds d;
        int precision;
        const char* text;
    } cases[] = {
        {1500ms, -1, "1.5s"},        {1s, -1, "1s"},           {12345us, -1, "12.345ms"},
        {150us, -1, "150µs"},        {10ns, -1, "10ns"},       {0ns, -1, "0ns"},
        {1500ms, 2, "1.50s"},        {12345678ns, 2, "12.35ms"}, {1999999999ns, 2, "2.00s"},
        {999999ns, 2, "1000.00µs"},  {3s, 0, "3s"},           {2ms + 500us, 0, "3ms"},
        {1000000001ns, -1, "1.000000001s"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::debug_duration(c.d, c.precision), c.text) << c.d.count();
}

TEST(DebugFormat, StringsListsOptionals) {
    EXPECT_EQ(common::debug_str("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\nd\\te\"");
    EXPECT_EQ(common::debug_str("\x01\u00e9"), "\"\\u{1}\u00e9\"");
    EXPECT_EQ(common::debug_path("/tmp/x y"), "\"/tmp/x y\"");
    EXPECT_EQ(common::debug_str_list({"a", "b"}), "[\"a\", \"b\"]");
    EXPECT_EQ(common::debug_str_list({}), "[]");
    EXPECT_EQ(common::debug_opt_str(std::string("x")), "Some(\"x\")");
    EXPECT_EQ(common::debug_opt_str(std::nullopt), "None");
}

TEST(JsonOut, Float32ShortestAndNull) {
    EXPECT_EQ(common::dump_compact(common::json_f32(0.1f)), "0.1");
    EXPECT_EQ(common::dump_compact(common::json_f32(1.0f)), "1.0");
    EXPECT_EQ(common::dump_compact(common::json_f32_widened(0.1f)), "0.10000000149011612");
    EXPECT_EQ(common::dump_compact(common::json_f32(std::nanf(""))), "null");
    common::ojson o;
    o["z"] = 1;
    o["a"] = common::json_opt(std::optional<int>{});
    EXPECT_EQ(common::dump_compact(o), "{\"z\":1,\"a\":null}");
}

} // namespace

#include "common/base64.h"

namespace {

TEST(Base64, RoundTripAndStrictDecoding) {
    for (const std::string& s : std::vector<std::string>{"", "h", "he", "hel", "hello", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(common::base64_decode(common::base64_encode(s)), s);
    EXPECT_EQ(common::base64_encode("hello"), "aGVsbG8=");
    for (const char* bad : {"aGVsbG8", "aGVsbG9=", "aA=a", "a===", "aGVs\nbG8=", "aGVsbG8=aGVs"})
        EXPECT_EQ(common::base64_decode(bad), std::nullopt) << bad;
}

} // namespace
