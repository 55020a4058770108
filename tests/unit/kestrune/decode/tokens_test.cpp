// Vocabulary readers, base64 token maps and metadata float lists.
#include "kestrune/decode/tokens.h"

#include "kestrune/onnx/session.h"

#include "support/log_capture.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using namespace kestrune;
using namespace kestrune::decode;

std::filesystem::path write(const test_support::TempDir& dir, const std::string& text) {
    auto p = dir / "vocab.txt";
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

TEST(TokenMap, LineTable) {
    test_support::TempDir dir;
    auto map = load_token_map(write(dir, "hello 5\r\na b 7\na b  8\nx -3\n-3 x\nlonely\n\n  \nnine 9\nNINE 9\ntab\t10\n"
                                         "nbsp\u00a011\n+12 +12\n"));
    ASSERT_TRUE(map) << map.error().to_string();
    const TokenMap want = {{5, "hello"}, {7, "a b"}, {8, "a b "}, {-3, "x"}, {9, "NINE"}, {10, "tab"}, {11, "nbsp"}, {12, "+12"}};
    EXPECT_EQ(*map, want);
}

TEST(TokenList, LineTable) {
    test_support::TempDir dir;
    test_support::LogCapture logs;
    auto p = write(dir, "\u2581the 5\n 6\na 7 extra\nb\t8\nc -9\n<blk> 0\nd +2\ne 3  \n");
    auto list = load_token_list(p);
    ASSERT_TRUE(list) << list.error().to_string();
    const std::vector<std::string> want = {"<blk>", "", "d", "e", "", " the", "", "a"};
    EXPECT_EQ(list->tokens, want);
    EXPECT_EQ(list->blank_id, std::optional<std::uint32_t>(0));
    EXPECT_EQ(logs.messages(common::log::Level::Info, "kestrune::decode::tokens"),
              (std::vector<std::string>{"Loaded 8 vocab tokens from \"" + p.string() + "\""}));
}

TEST(TokenList, SmallFiles) {
    test_support::TempDir dir;
    auto one = load_token_list(write(dir, "x 3"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->tokens, (std::vector<std::string>{"", "", "", "x"}));
    EXPECT_FALSE(one->blank_id);
    auto empty = load_token_list(write(dir, ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->tokens, (std::vector<std::string>{""}));
    auto later = load_token_list(write(dir, "<blk> 1\nfirst 0\n<blk> 2\nsecond 0\n"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->tokens[0], "second");
    EXPECT_EQ(later->blank_id, std::optional<std::uint32_t>(2));
}

TEST(Vocabularies, HugeIdsFailTheLoadInsteadOfSizingAnything) {
    test_support::TempDir dir;
    for (const char* id : {"18446744073709551615", "4000000000", "99999999999999999999999", "1000001"}) {
        auto p = write(dir, std::string("a 1\nhuge ") + id + "\n");
        auto list = load_token_list(p);
        ASSERT_FALSE(list) << id;
        EXPECT_EQ(list.error().to_string(),
                  "config error: token id " + std::string(id) + " in " + p.string() + " is above the limit of 1000000");
        auto map = load_token_map(p);
        ASSERT_FALSE(map) << id;
        EXPECT_EQ(map.error().kind, EngineError::Kind::Config);
    }
    EXPECT_TRUE(load_token_list(write(dir, "last 1000000\n")));
}

TEST(Vocabularies, UnreadableFilesAreIoErrors) {
    test_support::TempDir dir;
    auto missing = load_token_list(dir / "none.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
    auto bad = load_token_map(write(dir, "a 1\n\xff\xfe 2\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, EngineError::Kind::Io);
    EXPECT_EQ(bad.error().to_string(), "stream did not contain valid UTF-8");
}

TEST(Base64Tokens, OnlyCanonicalUtf8Decodes) {
    TokenMap map = {{0, "aGVsbG8="}, {1, "aGVsbG8"}, {2, "not base64!"}, {3, "//79"}, {4, "5L2g5aW9"}, {5, "aGVsbG9="}, {6, "aA=="}};
    decode_base64_tokens(map);
    EXPECT_EQ(map[0], "hello");
    EXPECT_EQ(map[1], "aGVsbG8");     // padding missing
    EXPECT_EQ(map[2], "not base64!");
    EXPECT_EQ(map[3], "//79");        // bytes ff fe fd are not UTF-8
    EXPECT_EQ(map[4], "\u4f60\u597d");
    EXPECT_EQ(map[5], "aGVsbG9=");    // non-zero trailing bits
    EXPECT_EQ(map[6], "h");
}

TEST(MetadataFloats, Table) {
    auto s = build_session(test_support::fixtures_dir() / "session" / "meta.onnx");
    ASSERT_TRUE(s);
    auto ok = read_metadata_floats(*s, "floats");
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ(**ok, (std::vector<float>{1.0f, 2.5f, 3.0f}));
    auto specials = read_metadata_floats(*s, "floats_inf");
    ASSERT_TRUE(specials && *specials);
    EXPECT_EQ((**specials)[0], INFINITY);
    EXPECT_EQ((**specials)[1], -INFINITY);
    EXPECT_TRUE(std::isnan((**specials)[2]));
    EXPECT_EQ((**specials)[3], 1000.0f);
    EXPECT_EQ(read_metadata_floats(*s, "floats_gap").error().to_string(),
              "config error: failed to parse floats in 'floats_gap': cannot parse float from empty string");
    EXPECT_EQ(read_metadata_floats(*s, "floats_bad").error().to_string(),
              "config error: failed to parse floats in 'floats_bad': invalid float literal");
    EXPECT_EQ(read_metadata_floats(*s, "missing").value(), std::nullopt);
    EXPECT_EQ(read_metadata_floats(*s, "empty").value(), std::nullopt);
}

TEST(ParseF32, Literals) {
    for (auto [text, value] : std::vector<std::pair<const char*, float>>{
             {"1", 1.f}, {"-2.5", -2.5f}, {"+.5", 0.5f}, {"5.", 5.f}, {"1e3", 1000.f}, {"1E-2", 0.01f}, {"1e40", INFINITY}, {"1e-50", 0.f}})
        EXPECT_EQ(parse_f32_strict(text).value(), value) << text;
    for (const char* bad : {"x", ".", "1e", "1.2.3", " 1", "0x10", "+", "e5", "1,5"})
        EXPECT_EQ(parse_f32_strict(bad).error(), "invalid float literal") << bad;
}

} // namespace
