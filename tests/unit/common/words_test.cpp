#include "common/words.h"

#include <gtest/gtest.h>

using corvane::collapse_words;
using corvane::join_strings;
using corvane::split_words;
using corvane::trim_to_string;
using V = std::vector<std::string>;

namespace {

TEST(Words, SplitAndCollapse) {
    struct Case {
        const char* text;
        V words;
    } cases[] = {
        {"Next-Field!", {"next", "field"}},
        {"   NEXT   FIELD   ", {"next", "field"}},
        {"Next\tField\n", {"next", "field"}},
        {"Hello, World... (Again)", {"hello", "world", "again"}},
        {"well-known", {"well", "known"}},
        {"well\u2013known", {"well\u2013known"}},
        {"don't 'quoted' \u00abBonjour\u00bb", {"don't", "quoted", "\u00abbonjour\u00bb"}},
        {"a - b", {"a", "b"}},
        {"?!", {}},
        {"", {}},
        {"one\u00a0two\u3000three", {"one", "two", "three"}},
        {"Step 2.", {"step", "2"}},
        {"8 a.m.", {"8", "a.m"}},
        {"\u039f\u0394\u039f\u03a3 x", {"\u03bf\u03b4\u03bf\u03c2", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_words(c.text), c.words) << c.text;
        EXPECT_EQ(collapse_words(c.text), join_strings(c.words, " ")) << c.text;
    }
}

TEST(Words, TrimToString) {
    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"(Word)", "word"}, {"...", ""}, {"", ""}, {" !Wow! ", " !wow! "}, {"_x_", "x"}, {"C++", "c"},
        {"\u201cQuote\u201d", "\u201cquote\u201d"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_to_string(c.text), c.out) << c.text;
}

TEST(Words, Join) {
    EXPECT_EQ(join_strings({}, ", "), "");
    EXPECT_EQ(join_strings({"a"}, ", "), "a");
    EXPECT_EQ(join_strings({"a", "", "b"}, ", "), "a, , b");
}

} // namespace
