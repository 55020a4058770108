#include "phrases/phrase_pack.h"

#include "phrases/phrase_checks.h"

#include "support/phrase_packs.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using json = nlohmann::ordered_json;
using corvane::PackImportCode;

// The detail up to the reader's position (" at line L column C)").
std::string detail_of(const json& pack) {
    auto r = corvane::validate_raw_pack(test_support::pack_text(pack));
    if (r) return "ok";
    return r.error().detail.substr(0, r.error().detail.find(" at line"));
}

TEST(PhrasePack, ValidPackAndWhatItKeeps) {
    auto pack = test_support::valid_pack(2);
    pack["phrases"][0]["expansion"] = "a\r\nb\rc";
    pack["phrases"][0]["aliases"] = {"doc", "Doc", "doc "};
    pack["phrases"][0]["key"] = "a-b_C9";
    pack["phrases"][0]["provenance"]["attribution"] = "";
    pack["phrases"][1]["provenance"].erase("attribution");
    pack["phrases"][1]["revision"] = UINT64_MAX;
    auto r = corvane::validate_raw_pack(test_support::pack_text(pack));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->id, "test-pack");
    EXPECT_EQ(r->version, "1.0.0");
    ASSERT_EQ(r->phrases.size(), 2u);
    EXPECT_EQ(r->phrases[0], (corvane::PackPhrase{"p0", "a-b_C9", {"doc", "Doc", "doc "}, "a\nb\nc", "CC0-1.0", "Test", "", 1}));
    EXPECT_EQ(r->phrases[1].attribution, std::nullopt);
    EXPECT_EQ(r->phrases[1].revision, UINT64_MAX);
    // Records written as arrays, optional members left out at the end or given as null.
    json arrays = json::array({"corvane.phrase-pack", 1, "a", "01.002.0003", nullptr,
                               json::array({json::array({"x", 1, "k", json::array(), "T", nullptr,
                                                         json::array({"L", "C", nullptr, "2024-01-01T00:00:00Z"})})})});
    EXPECT_EQ(detail_of(arrays), "ok");
}

TEST(PhrasePack, OneRejectionPerRule) {
    using Change = std::function<void(json&)>;
    auto p0 = [](json& p) -> json& { return p["phrases"][0]; };
    const std::string long_expansion(20001, 'x');
    struct Case {
        const char* name;
        Change change;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"extra top-level member", [](json& p) { p["title"] = "x"; },
         "not a phrase pack (unknown field `title`, expected one of `format`, `schemaVersion`, `id`, `version`, `createdAt`, `phrases`"},
        {"extra phrase member", [&](json& p) { p0(p)["title"] = "x"; },
         "not a phrase pack (unknown field `title`, expected one of `id`, `revision`, `key`, `aliases`, `expansion`, `placeholders`, `provenance`"},
        {"extra provenance member", [&](json& p) { p0(p)["provenance"]["x"] = 1; },
         "not a phrase pack (unknown field `x`, expected one of `license`, `contributor`, `sourceUrl`, `reviewedAt`, `attribution`"},
        {"missing aliases", [&](json& p) { p0(p).erase("aliases"); }, "not a phrase pack (missing field `aliases`"},
        {"null aliases", [&](json& p) { p0(p)["aliases"] = nullptr; }, "not a phrase pack (invalid type: null, expected a sequence"},
        {"short array", [](json& p) { p = json::array({"corvane.phrase-pack", 1, "a"}); },
         "not a phrase pack (invalid length 3, expected struct RawPack with 6 elements"},
        {"schema version written as a fraction", [](json& p) { p["schemaVersion"] = 1.0; },
         "not a phrase pack (invalid type: floating point `1.0`, expected u64"},
        {"format", [](json& p) { p["format"] = "vemtra.phrase-pack"; }, "format: must be \"corvane.phrase-pack\""},
        {"schema version", [](json& p) { p["schemaVersion"] = 2; }, "schemaVersion: 2 is not supported (expected 1)"},
        {"pack id", [](json& p) { p["id"] = "-a"; }, "id: must match ^[a-z0-9][a-z0-9-]{0,99}$"},
        {"pack id capitals", [](json& p) { p["id"] = "A"; }, "id: must match ^[a-z0-9][a-z0-9-]{0,99}$"},
        {"pack id length", [](json& p) { p["id"] = std::string(101, 'a'); }, "id: must match ^[a-z0-9][a-z0-9-]{0,99}$"},
        {"version", [](json& p) { p["version"] = "1.2.3-beta"; }, "version: must look like 1.2.3"},
        {"version parts", [](json& p) { p["version"] = "1..3"; }, "version: must look like 1.2.3"},
        {"long version", [](json& p) { p["version"] = "1.2." + std::string(61, '0'); }, "version: must look like 1.2.3"},
        {"created at", [](json& p) { p["createdAt"] = "2024-02-30T10:00:00Z"; }, "createdAt: not an RFC 3339 date-time"},
        {"no phrases", [](json& p) { p["phrases"] = json::array(); }, "phrases: 0 phrases (must be 1..=500)"},
        {"too many phrases", [](json& p) { p = test_support::valid_pack(501); }, "phrases: 501 phrases (must be 1..=500)"},
        {"duplicate id", [](json& p) { p["phrases"][1]["id"] = "p0"; }, "phrases[1].id: duplicate phrase id"},
        {"revision 0", [&](json& p) { p0(p)["revision"] = 0; }, "phrases[0].revision: must be >= 1"},
        {"key with dot", [&](json& p) { p0(p)["key"] = ".sig"; }, "phrases[0].key: must match ^[a-zA-Z0-9_-]{1,64}$ (no leading dot)"},
        {"long key", [&](json& p) { p0(p)["key"] = std::string(65, 'k'); }, "phrases[0].key: must match ^[a-zA-Z0-9_-]{1,64}$ (no leading dot)"},
        {"keys differing in case", [](json& p) { p["phrases"][0]["key"] = "Sig"; p["phrases"][1]["key"] = "sig"; },
         "phrases[1].key: .sig appears more than once in this pack"},
        {"21 aliases", [&](json& p) { p0(p)["aliases"] = std::vector<std::string>(21, "\t"); }, "phrases[0].aliases: at most 20 aliases"},
        {"empty alias", [&](json& p) { p0(p)["aliases"] = {""}; }, "phrases[0].aliases[0]: length 0 is outside 1..=120"},
        {"blank alias", [&](json& p) { p0(p)["aliases"] = {"   "}; }, "phrases[0].aliases[0]: blank alias"},
        {"duplicate alias", [&](json& p) { p0(p)["aliases"] = {"doc", "doc"}; }, "phrases[0].aliases: duplicate alias"},
        {"tab in alias", [&](json& p) { p0(p)["aliases"] = {"a\tb"}; }, "phrases[0].aliases[0]: contains a disallowed character U+0009"},
        {"long expansion", [&](json& p) { p0(p)["expansion"] = long_expansion; }, "phrases[0].expansion: length 20001 is outside 1..=20000"},
        {"bidi override", [&](json& p) { p0(p)["expansion"] = "a\u202Eb"; }, "phrases[0].expansion: contains a disallowed character U+202E"},
        {"next line control", [&](json& p) { p0(p)["expansion"] = "a\u0085b"; }, "phrases[0].expansion: contains a disallowed character U+0085"},
        {"byte order mark inside", [&](json& p) { p0(p)["expansion"] = "a\uFEFF"; }, "phrases[0].expansion: contains a disallowed character U+FEFF"},
        {"blank expansion", [&](json& p) { p0(p)["expansion"] = " \r\n \n"; }, "phrases[0].expansion: blank expansion"},
        {"placeholder count", [&](json& p) { p0(p)["placeholders"] = std::vector<json>(101, {{"name", "n"}, {"type", "text"}}); },
         "phrases[0].placeholders: at most 100"},
        {"placeholder name", [&](json& p) { p0(p)["placeholders"][0]["name"] = ""; }, "phrases[0].placeholders[0].name: length 0 is outside 1..=100"},
        {"placeholder type", [&](json& p) { p0(p)["placeholders"][0]["type"] = "Text"; }, "phrases[0].placeholders[0].type: unknown type"},
        {"option count", [&](json& p) { p0(p)["placeholders"][0]["options"] = std::vector<std::string>(51, "o"); },
         "phrases[0].placeholders[0].options: at most 50"},
        {"option text", [&](json& p) { p0(p)["placeholders"][0]["options"] = {std::string(201, 'o')}; },
         "phrases[0].placeholders[0].options[0]: length 201 is outside 0..=200"},
        {"license", [&](json& p) { p0(p)["provenance"]["license"] = ""; }, "phrases[0].provenance.license: length 0 is outside 1..=100"},
        {"contributor", [&](json& p) { p0(p)["provenance"]["contributor"] = std::string(201, 'c'); },
         "phrases[0].provenance.contributor: length 201 is outside 1..=200"},
        {"reviewed at", [&](json& p) { p0(p)["provenance"]["reviewedAt"] = "2024-01-01T10:00:00+0100"; },
         "phrases[0].provenance.reviewedAt: not an RFC 3339 date-time"},
        {"source url length", [&](json& p) { p0(p)["provenance"]["sourceUrl"] = ""; },
         "phrases[0].provenance.sourceUrl: length 0 is outside 1..=2000"},
        {"source url scheme", [&](json& p) { p0(p)["provenance"]["sourceUrl"] = "ftp://x.example/"; },
         "phrases[0].provenance.sourceUrl: must be an absolute http(s) URL"},
        {"source url word", [&](json& p) { p0(p)["provenance"]["sourceUrl"] = "word"; },
         "phrases[0].provenance.sourceUrl: must be an absolute http(s) URL"},
        {"attribution", [&](json& p) { p0(p)["provenance"]["attribution"] = std::string(2001, 'a'); },
         "phrases[0].provenance.attribution: length 2001 is outside 0..=2000"},
        {"first failing rule only", [](json& p) { p["phrases"][0]["expansion"] = " "; p["phrases"][1]["key"] = ".x"; },
         "phrases[0].expansion: blank expansion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pack = test_support::valid_pack(2);
        c.change(pack);
        EXPECT_EQ(detail_of(pack), c.detail);
    }
}

TEST(PhrasePack, PassingEdges) {
    using Change = std::function<void(json&)>;
    const std::vector<Change> passing = {
        [](json& p) { p["id"] = "0-"; },
        [](json& p) { p.erase("createdAt"); },
        [](json& p) { p["createdAt"] = nullptr; },
        [](json& p) { p["phrases"][0]["placeholders"] = nullptr; },
        [](json& p) { p["phrases"][0]["placeholders"][0].erase("options"); },
        [](json& p) { p["phrases"][0]["provenance"]["sourceUrl"] = "HTTPS://x.example/"; },
        [](json& p) { p["phrases"][0]["expansion"] = std::string(20000, 'x'); },
        [](json& p) { p["phrases"][0]["expansion"] = std::string(19999, 'x') + "\r\n"; },
        [](json& p) { p["phrases"][0]["expansion"] = "a\u200Fb\tc"; },
        [](json& p) { p["phrases"][0]["aliases"] = json::array(); },
    };
    for (std::size_t i = 0; i < passing.size(); ++i) {
        auto pack = test_support::valid_pack(2);
        passing[i](pack);
        EXPECT_EQ(detail_of(pack), "ok") << i;
    }
}

// A zero-width character makes an alias look like another in the list while no one can speak it:
// aliases refuse each of them as they refuse the other invisible and direction characters, also
// where the length is wrong too; expansions keep them (a joined emoji, a word-joiner).
TEST(PhrasePack, AliasesRefuseZeroWidthCharacters) {
    const std::pair<const char*, const char*> refused[] = {
        {"zero\u200bwidth", "U+200B"}, {"zero\u200cwidth", "U+200C"}, {"zero\u200dwidth", "U+200D"},
        {"zero\u2060width", "U+2060"}, {"\u200b", "U+200B"},
    };
    for (const auto& [alias, code] : refused) {
        SCOPED_TRACE(alias);
        auto pack = test_support::valid_pack(2);
        pack["phrases"][1]["aliases"] = json::array({"plain", alias});
        EXPECT_EQ(detail_of(pack), fmt::format("phrases[1].aliases[1]: contains a disallowed character {}", code));
    }
    auto pack = test_support::valid_pack(2);
    pack["phrases"][0]["aliases"][0] = "a\u200bb" + std::string(130, 'x'); // the character, not the length
    EXPECT_EQ(detail_of(pack), "phrases[0].aliases[0]: contains a disallowed character U+200B");
    pack = test_support::valid_pack(2);
    pack["phrases"][0]["expansion"] = "a\u200bb\u200cc\u200dd\u2060e";
    EXPECT_EQ(detail_of(pack), "ok");
}

// Every character that shows nothing (a format character or another default-ignorable one) is
// refused by one rule in a pack's aliases and in the spoken field commands, named the same way; the
// letters of other scripts and accented letters pass both, and expansions keep the marks a text
// may need (a right-to-left mark, a soft hyphen).
TEST(PhrasePack, TriggersRefuseEveryInvisibleCharacter) {
    using K = corvane::FieldCommandIssueKind;
    const std::pair<const char*, const char*> refused[] = {
        {"a\u200Eb", "U+200E"}, {"a\u200Fb", "U+200F"}, {"a\u061Cb", "U+061C"}, {"a\u00ADb", "U+00AD"},
        {"a\u2061b", "U+2061"}, {"a\u2062b", "U+2062"}, {"a\u2063b", "U+2063"}, {"a\u2064b", "U+2064"},
        {"a\u180Eb", "U+180E"}, {"a\u034Fb", "U+034F"}, {"a\u115Fb", "U+115F"}, {"a\u1160b", "U+1160"},
        {"a\u3164b", "U+3164"}, {"a\uFFA0b", "U+FFA0"}, {"a\uFE0Fb", "U+FE0F"}, {"a\u200Bb", "U+200B"},
        {"a\u2060b", "U+2060"}, {"a\u202Eb", "U+202E"}, {"a\uFEFFb", "U+FEFF"}, {"\U000E0041", "U+E0041"},
    };
    for (const auto& [text, code] : refused) {
        SCOPED_TRACE(code);
        auto pack = test_support::valid_pack(2);
        pack["phrases"][1]["aliases"] = json::array({"plain", fmt::format("go {} now", text)});
        EXPECT_EQ(detail_of(pack), fmt::format("phrases[1].aliases[1]: contains a disallowed character {}", code));
        const auto check = corvane::check_field_command_lists({"next field"}, {fmt::format("go {}", text)}, {});
        ASSERT_EQ(check.issues.size(), 1u);
        EXPECT_EQ(check.issues[0], (corvane::FieldCommandIssue{corvane::FieldCommandSeverity::Error, K::DisallowedCharacter,
                                                               corvane::FieldCommandDirection::Previous,
                                                               fmt::format("go {}", text), code}));
    }
    for (const char* text : {"caf\u00E9 na\u00EFve", "cafe\u0301 menu", "\uB2E4\uC74C \uCE78", "\u0627\u0644\u062D\u0642\u0644 \u0627\u0644\u062A\u0627\u0644\u064A",
                             "\u6B21\u306E \u6B04", "\u0434\u0430\u043B\u0435\u0435 \u043F\u043E\u043B\u0435"}) {
        SCOPED_TRACE(text);
        auto pack = test_support::valid_pack(2);
        pack["phrases"][1]["aliases"] = json::array({text});
        EXPECT_EQ(detail_of(pack), "ok");
        EXPECT_EQ(corvane::check_field_command_lists({text}, {}, {}).issues, std::vector<corvane::FieldCommandIssue>{});
    }
    auto pack = test_support::valid_pack(2);
    pack["phrases"][0]["expansion"] = "\u05E9\u05DC\u05D5\u05DD\u200F 42 co\u00ADoperate";
    EXPECT_EQ(detail_of(pack), "ok");
}

TEST(PhrasePack, SizeAndTextEdges) {
    auto pack = test_support::pack_text(test_support::valid_pack(1));
    std::string exact = pack + std::string(corvane::MAX_PACK_BYTES - pack.size(), ' ');
    EXPECT_TRUE(corvane::validate_raw_pack(exact));
    auto over = corvane::validate_raw_pack(exact + " ");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), "import:too_large|pack is 262145 bytes (max 262144)");
    for (const std::string& bad : {std::string(), "\xEF\xBB\xBF" + pack, std::string("{\"format\": \"\xC3\x28\"}")}) {
        auto r = corvane::validate_raw_pack(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, PackImportCode::BadPack);
        EXPECT_TRUE(r.error().detail.starts_with("not a phrase pack (")) << r.error().detail;
    }
    EXPECT_EQ((corvane::PackImportError{PackImportCode::BadPack, ""}).to_string(), "import:bad_pack");
}

} // namespace
