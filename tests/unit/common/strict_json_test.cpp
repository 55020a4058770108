#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

using namespace common::json;

namespace {

std::string parse_error(std::string_view text) {
    auto r = parse(text);
    return r ? std::string("ok") : r.error().to_string();
}

TEST(StrictJsonParse, SyntaxErrorsCarryTheirPosition) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{\"a\":1}", "ok"},
        {"{\"a\":1}\r\n  \t", "ok"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{\"a\":1}\n}", "trailing characters at line 2 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":tru}", "expected ident at line 1 column 9"},
        {"{\"a\":01}", "invalid number at line 1 column 7"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1e999]", "number out of range at line 1 column 6"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(StrictJsonParse, ValuesAndKinds) {
    auto r = parse(R"({"u": 18446744073709551615, "i": -5, "f": 1.5, "s": "\u00e9\ud83d\ude00", "n": null, "d": 1, "d": 2})");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->find("u")->kind, Kind::UInt);
    EXPECT_EQ(r->find("u")->uint, 18446744073709551615ull);
    EXPECT_EQ(r->find("i")->sint, -5);
    EXPECT_EQ(r->find("f")->number, 1.5);
    EXPECT_EQ(r->find("s")->text, "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_TRUE(r->find("n")->is_null());
    // Repeated keys are kept for the record reader to refuse.
    EXPECT_EQ(r->members.size(), 7u);
    // Deep nesting is refused instead of exhausting the stack.
    EXPECT_EQ(parse_error(std::string(200, '[') + std::string(200, ']')).substr(0, 24), "recursion limit exceeded");
}

constexpr std::array<std::string_view, 2> kTone = {"structure", "voice"};

std::string read_tone(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return doc.error().to_string();
    std::string s, v;
    auto r = read_record(*doc, RecordSpec{"TrayTone", kTone, true}, [&](std::size_t i, const Node& n) -> JStatus {
        auto t = read_string(n);
        if (!t) return std::unexpected(t.error());
        (i == 0 ? s : v) = *t;
        return {};
    });
    return r ? s + "|" + v : r.error().to_string();
}

TEST(StrictJsonRecord, ObjectAndArrayForms) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {R"({"structure":"a","voice":"b"})", "a|b"},
        {R"({"voice":"b","structure":"a"})", "a|b"},
        {R"(["a","b"])", "a|b"},
        {R"({"structure":"a"})", "missing field `voice` at line 1 column 17"},
        {R"({"structure":"a","voice":"b","x":1})", "unknown field `x`, expected `structure` or `voice` at line 1 column 32"},
        {R"({"structure":"a","structure":"a","voice":"b"})", "duplicate field `structure` at line 1 column 28"},
        {R"({"structure":null,"voice":"b"})", "invalid type: null, expected a string at line 1 column 17"},
        {R"({"structure":5,"voice":"b"})", "invalid type: integer `5`, expected a string at line 1 column 14"},
        {R"({"structure":"a","voice":true})", "invalid type: boolean `true`, expected a string at line 1 column 29"},
        {R"(["a"])", "invalid length 1, expected struct TrayTone with 2 elements at line 1 column 5"},
        {R"(["a","b","c"])", "invalid length 3, expected struct TrayTone with 2 elements at line 1 column 13"},
        {R"("a")", "invalid type: string \"a\", expected struct TrayTone at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_tone(c.text), c.result) << c.text;
}

TEST(StrictJsonRecord, UnknownFieldListAndLenientRecords) {
    constexpr std::array<std::string_view, 3> fields = {"a", "b", "c"};
    auto doc = parse(R"({"a":1,"zz":[1,{"q":null}],"b":2})");
    ASSERT_TRUE(doc);
    auto strict = read_record(*doc, RecordSpec{"R", fields, true}, [](std::size_t, const Node&) -> JStatus { return {}; });
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "unknown field `zz`, expected one of `a`, `b`, `c`");
    // Lenient records skip unknown keys; a missing field may take a default.
    std::vector<std::size_t> defaulted;
    auto lenient = read_record(
        *doc, RecordSpec{"R", fields, false}, [](std::size_t, const Node&) -> JStatus { return {}; },
        [&](std::size_t i) {
            defaulted.push_back(i);
            return true;
        });
    EXPECT_TRUE(lenient);
    EXPECT_EQ(defaulted, std::vector<std::size_t>{2});
}

TEST(StrictJsonScalars, IntegersFloatsVariants) {
    auto node = [](std::string_view t) { return *parse(t); };
    EXPECT_EQ(read_unsigned(node("-1"), UINT32_MAX, "u32").error().to_string(),
              "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(read_unsigned(node("4294967296"), UINT32_MAX, "u32").error().message,
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(read_unsigned(node("10.0"), UINT32_MAX, "u32").error().message,
              "invalid type: floating point `10.0`, expected u32");
    EXPECT_EQ(read_unsigned(node("\"10\""), UINT32_MAX, "u32").error().message,
              "invalid type: string \"10\", expected u32");
    EXPECT_EQ(*read_signed(node("-2"), INT32_MIN, INT32_MAX, "i32"), -2);
    EXPECT_EQ(*read_f32(node("3")), 3.0f);
    EXPECT_EQ(*read_f32(node("0.25")), 0.25f);

    constexpr std::array<std::string_view, 2> modes = {"clinical_note", "letter"};
    EXPECT_EQ(*read_variant(node("\"letter\""), "WritingMode", modes), 1u);
    EXPECT_EQ(*read_variant(node("{\"letter\":null}"), "WritingMode", modes), 1u);
    EXPECT_EQ(read_variant(node("\"Letter\""), "WritingMode", modes).error().message,
              "unknown variant `Letter`, expected `clinical_note` or `letter`");
    EXPECT_EQ(read_variant(node("3"), "WritingMode", modes).error().message,
              "invalid type: integer `3`, expected enum WritingMode");
}

TEST(StrictJsonScalars, FloatsAreDescribedWithoutAnExponent) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1e39", "1000000000000000000000000000000000000000.0"}, {"1e-7", "0.0000001"}, {"-2.5", "-2.5"},
        {"10.0", "10.0"}, {"0.1", "0.1"}, {"123.456e1", "1234.56"}, {"-0.0", "-0.0"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(unexpected(*parse(text)), "floating point `" + std::string(shown) + "`") << text;
}

TEST(StrictJsonDocument, ReadsInMemoryDocumentsWithoutPositions) {
    auto doc = nlohmann::json::parse(R"({"b": -3, "a": [true, 2.5], "c": 7})");
    Node n = *from_document(doc);
    ASSERT_EQ(n.kind, Kind::Object);
    // nlohmann keeps object keys sorted: readers see them in ascending order.
    EXPECT_EQ(n.members[0].key, "a");
    EXPECT_EQ(n.find("b")->sint, -3);
    EXPECT_EQ(n.find("c")->kind, Kind::UInt);
    auto e = read_string(*n.find("c"));
    EXPECT_EQ(e.error().to_string(), "invalid type: integer `7`, expected a string");
}

// Converting a tree recurses once per level: past the reader's limit a document is refused like a
// text, at any depth (a document of 100,000 levels once ended the process).
TEST(StrictJsonDocument, NestingPastTheLimitIsRefusedAtAnyDepth) {
    auto nested = [](int levels, char open, char close) {
        std::string text(std::size_t(levels), open);
        text.append(std::size_t(levels), close);
        return text;
    };
    const struct {
        int levels;
        bool refused;
    } rows[] = {{kMaxDepth, false}, {kMaxDepth + 1, true}, {100'000, true}};
    for (const auto& r : rows) {
        const auto text = nested(r.levels, '[', ']');
        EXPECT_EQ(parse(text).has_value(), !r.refused) << r.levels;
        const auto doc = nlohmann::json::parse(text);
        EXPECT_EQ(check_depth(doc).has_value(), !r.refused) << r.levels;
        auto n = from_document(doc);
        ASSERT_EQ(n.has_value(), !r.refused) << r.levels;
        if (r.refused) {
            EXPECT_EQ(n.error().to_string(), "recursion limit exceeded");
        }
        EXPECT_EQ(from_document(nlohmann::ordered_json::parse(text)).has_value(), !r.refused) << r.levels;
    }
    // Objects count like arrays.
    std::string objects;
    for (int i = 0; i <= kMaxDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(std::size_t(kMaxDepth) + 1, '}');
    EXPECT_FALSE(from_document(nlohmann::json::parse(objects)));
}

} // namespace
