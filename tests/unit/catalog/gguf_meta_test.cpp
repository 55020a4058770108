#include "catalog/gguf_meta.h"

#include "support/gguf_builder.h"
#include "support/paths.h"

#include <gtest/gtest.h>

using corvane::GgufModelMeta;
using corvane::GgufPrefixParse;
using corvane::parse_gguf_prefix;
using gguf_test::Builder;
namespace G = gguf_test;

namespace {

GgufModelMeta read_bytes(const std::string& bytes) {
    test_support::TempDir dir;
    auto path = dir / "m.gguf";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return GgufModelMeta::read(path);
}

GgufModelMeta full_meta() {
    GgufModelMeta m;
    m.architecture = "whisper";
    m.name = "Test Model";
    m.languages = std::vector<std::string>{"en", "zh-Hans"};
    m.variant = "base";
    m.supports_streaming = true;
    m.supports_translation = false;
    m.supports_language_detection = true;
    m.compatible = true;
    return m;
}

} // namespace

TEST(GgufMeta, ReadsTheSevenKeysAmongOthers) {
    Builder b(9);
    b.key("general.file_type", G::U32).u32(7);
    b.all_wanted();
    b.text("tokenizer.model", "never looked at");
    EXPECT_EQ(read_bytes(b.bytes()), full_meta());
}

TEST(GgufMeta, HeaderChecks) {
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
    };
    std::string v2 = Builder(7, 2).all_wanted().bytes();
    std::string v3 = Builder(7, 3).all_wanted().bytes();
    std::string bad_magic = v3;
    bad_magic[0] = 'g';
    std::vector<Case> cases = {
        {"version 2", v2, true},
        {"version 3", v3, true},
        {"version 1", Builder(7, 1).all_wanted().bytes(), false},
        {"version 4", Builder(7, 4).all_wanted().bytes(), false},
        {"wrong magic", bad_magic, false},
        {"23 bytes", v3.substr(0, 23), false},
        {"pair count 1000000", Builder(1'000'000).all_wanted().bytes(), true},
        {"pair count 1000001", Builder(1'000'001).all_wanted().bytes(), false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        auto m = read_bytes(c.bytes);
        EXPECT_EQ(m == full_meta(), c.readable) << c.what;
        if (!c.readable) {
            EXPECT_EQ(m, GgufModelMeta{}) << c.what;
        }
    }
}

TEST(GgufMeta, LimitsNameTheFailure) {
    struct Case {
        const char* what;
        Builder bytes;
        const char* error;
    };
    auto pair = [](auto fill) {
        Builder b(2);
        fill(b);
        b.all_wanted();
        return b;
    };
    std::vector<Case> cases = {
        {"skipped string over 64 MiB", pair([](Builder& b) { b.key("x", G::String).u64(67'108'865); }), "string length too large"},
        {"stored string over 64 MiB", pair([](Builder& b) { b.key("general.name", G::String).u64(67'108'865); }), "string length too large"},
        {"skipped nested array", pair([](Builder& b) { b.key("x", G::Array).u32(G::Array).u64(1); }), "nested arrays are not allowed"},
        {"stored nested array", pair([](Builder& b) { b.key("general.languages", G::Array).u32(G::Array).u64(0); }), "nested arrays are not allowed"},
        {"skipped array too long", pair([](Builder& b) { b.key("x", G::Array).u32(G::U8).u64(16'777'217); }), "array length too large"},
        {"stored array over 4096", pair([](Builder& b) { b.key("general.languages", G::Array).u32(G::String).u64(4097); }), "stored array length too large"},
        {"unknown value type", pair([](Builder& b) { b.key("x", 13); }), "unknown value type"},
        {"unknown stored value type", pair([](Builder& b) { b.key("general.name", 13); }), "unknown value type"},
        {"unknown element type, stored, with elements", pair([](Builder& b) { b.key("general.languages", G::Array).u32(13).u64(1).u8(0); }), "unknown value type"},
        {"unknown element type, skipped", pair([](Builder& b) { b.key("x", G::Array).u32(13).u64(0); }), "unknown array element type"},
    };
    for (auto& c : cases) {
        auto r = parse_gguf_prefix(c.bytes.bytes());
        EXPECT_EQ(r.outcome, GgufPrefixParse::Outcome::Failed) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
}

TEST(GgufMeta, EmptyStoredArrayOfUnknownTypeIsAnEmptyList) {
    Builder b(1);
    b.key("general.languages", G::Array).u32(13).u64(0);
    auto m = read_bytes(b.bytes());
    ASSERT_TRUE(m.languages);
    EXPECT_TRUE(m.languages->empty());
}

TEST(GgufMeta, MalformedPairMattersOnlyBeforeTheSeventhKey) {
    Builder after(8);
    after.all_wanted().key("x", 99);
    EXPECT_EQ(read_bytes(after.bytes()), full_meta());

    Builder before(8);
    before.text("general.architecture", "whisper").key("x", 99);
    before.all_wanted();
    EXPECT_EQ(read_bytes(before.bytes()), GgufModelMeta{});
}

TEST(GgufMeta, LanguagesAndCapabilityTypes) {
    // GGUF arrays have one element type: a list of numbers is not a language list.
    Builder numbers(2);
    numbers.key("general.languages", G::Array).u32(G::U32).u64(1).u32(5).text("general.architecture", "whisper");
    auto m = read_bytes(numbers.bytes());
    EXPECT_FALSE(m.languages);
    EXPECT_EQ(m.architecture, "whisper");

    std::vector<std::string> many(5000, "en");
    Builder big(2);
    big.text("general.architecture", "whisper").strings("general.languages", many);
    EXPECT_EQ(read_bytes(big.bytes()), GgufModelMeta{});

    struct Cap {
        std::uint32_t type;
        std::uint64_t value;
        std::optional<bool> expected;
    };
    for (auto c : {Cap{G::U32, 1, true}, Cap{G::I32, 0, false}, Cap{G::U8, 2, true}, Cap{G::I8, 1, true},
                   Cap{G::U16, 1, std::nullopt}, Cap{G::I64, 1, std::nullopt}, Cap{G::Bool, 0, false}}) {
        Builder b(1);
        b.key("stt.capability.streaming", c.type);
        std::uint64_t size = c.type == G::U8 || c.type == G::I8 || c.type == G::Bool ? 1
                             : c.type == G::U16                                   ? 2
                             : c.type == G::I64                                   ? 8
                                                                                  : 4;
        if (size == 1) b.u8(static_cast<std::uint8_t>(c.value));
        else if (size == 2) b.u16(static_cast<std::uint16_t>(c.value));
        else if (size == 4) b.u32(static_cast<std::uint32_t>(c.value));
        else b.u64(c.value);
        EXPECT_EQ(read_bytes(b.bytes()).supports_streaming, c.expected) << "type " << c.type;
    }
}

TEST(GgufMeta, Compatibility) {
    for (auto [arch, compatible] : {std::pair{"whisper", true}, {"Whisper", false}, {"parakeet", true}, {"llama", false}}) {
        Builder b(1);
        b.text("general.architecture", arch);
        EXPECT_EQ(read_bytes(b.bytes()).compatible, compatible) << arch;
    }
    Builder none(1);
    none.text("general.alignment", "32");
    EXPECT_EQ(read_bytes(none.bytes()), GgufModelMeta{});
}

TEST(GgufMeta, InvalidUtf8InNameIsReplaced) {
    Builder b(1);
    b.text("general.name", std::string("Ba\xff" "d"));
    EXPECT_EQ(read_bytes(b.bytes()).name, "Ba\xEF\xBF\xBD" "d");
}

TEST(GgufMeta, WindowGrowsForKeysBeyondTheFirst64KiB) {
    Builder b(8);
    b.text("tokenizer.chat_template", std::string(200'000, 'x'));
    b.all_wanted();
    EXPECT_EQ(read_bytes(b.bytes()), full_meta());

    // The same file cut short inside the wanted keys: the file ends before the window is full.
    EXPECT_EQ(read_bytes(b.bytes().substr(0, b.bytes().size() - 3)), GgufModelMeta{});
}

TEST(GgufMeta, MetadataBeyond16MiBGivesTheEmptyResult) {
    Builder b(8);
    b.text("a", std::string(9'000'000, 'x'));
    b.text("b", std::string(9'000'000, 'x'));
    b.all_wanted();
    EXPECT_EQ(read_bytes(b.bytes()), GgufModelMeta{});
}

TEST(GgufMeta, MissingFileGivesTheEmptyResult) {
    EXPECT_EQ(GgufModelMeta::read("/nonexistent/model.gguf"), GgufModelMeta{});
}
