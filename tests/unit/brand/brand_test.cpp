#include "brand/brand.h"

#include "common/files.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

using corvane::Brand;

namespace {

std::string build_text() { return *common::read_file(test_support::source_dir() / "config/brand/vemtra.json"); }

// The build's text with one change made through a JSON document (keys keep their order).
std::string edited(const std::function<void(nlohmann::ordered_json&)>& edit) {
    auto doc = nlohmann::ordered_json::parse(build_text());
    edit(doc);
    return doc.dump(2);
}

TEST(Brand, BuildTextGivesTheTableValues) {
    std::string text = build_text();
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "}\r\n");
    const Brand& b = corvane::brand();
    EXPECT_EQ(b.name, "Vemtra");
    EXPECT_EQ(b.identifier, "com.vemtra.app");
    EXPECT_EQ(b.binary_name, "vemtra");
    EXPECT_EQ(b.deep_link_scheme, "vemtra");
    EXPECT_EQ(b.accepted_pack_extensions, (std::vector<std::string>{".vemtra.json", ".corvane.json"}));
    EXPECT_EQ(b.pack_format, "corvane.phrase-pack");
    EXPECT_EQ(b.portable_marker, "Vemtra Portable Mode");
    EXPECT_EQ(b.defaults.writing_mode, corvane::WritingMode::Letter);
    EXPECT_FALSE(b.features.clinical);
    EXPECT_FALSE(b.features.medical_dictionary);
    EXPECT_EQ(b.tray_colors.on_dark.structure, "#ECEDEF");
    EXPECT_EQ(b.tray_colors.on_light.voice, "#4F46E5");
    EXPECT_EQ(b.urls.download, b.urls.site + "/download/");
    EXPECT_EQ(b.readme, "docs/VEMTRA-README.txt");
}

TEST(Brand, FaultTable) {
    struct Case {
        const char* what;
        std::string text;
        const char* error_start; // nullptr: reads
    } cases[] = {
        {"no accepted extensions", edited([](auto& d) { d.erase("acceptedPackExtensions"); }),
         "missing field `acceptedPackExtensions`"},
        {"empty extension list", edited([](auto& d) { d["acceptedPackExtensions"] = nlohmann::json::array(); }), nullptr},
        {"missing nested key", edited([](auto& d) { d["urls"].erase("phraseSite"); }), "missing field `phraseSite`"},
        {"extra top-level key", edited([](auto& d) { d["title"] = "x"; }), "unknown field `title`, expected one of `id`, `name`"},
        {"extra key in urls", edited([](auto& d) { d["urls"]["x"] = "y"; }), "unknown field `x`, expected one of `site`"},
        {"extra key in a tone", edited([](auto& d) { d["trayColors"]["onDark"]["x"] = "y"; }),
         "unknown field `x`, expected `structure` or `voice`"},
        {"null text", edited([](auto& d) { d["name"] = nullptr; }), "invalid type: null, expected a string"},
        {"empty text", edited([](auto& d) { d["name"] = ""; }), nullptr},
        {"number for a boolean", edited([](auto& d) { d["features"]["clinical"] = 0; }), "invalid type: integer `0`, expected a boolean"},
        {"writing mode Letter", edited([](auto& d) { d["defaults"]["writingMode"] = "Letter"; }),
         "unknown variant `Letter`, expected `clinical_note` or `letter`"},
        {"writing mode clinical", edited([](auto& d) { d["defaults"]["writingMode"] = "clinical"; }), "unknown variant `clinical`"},
        {"writing mode clinical_note", edited([](auto& d) { d["defaults"]["writingMode"] = "clinical_note"; }), nullptr},
        {"writing mode as object", edited([](auto& d) { d["defaults"]["writingMode"] = {{"letter", nullptr}}; }), nullptr},
        {"tone as array of two", edited([](auto& d) { d["trayColors"]["onDark"] = {"#000000", "#FFFFFF"}; }), nullptr},
        {"tone as array of one", edited([](auto& d) { d["trayColors"]["onDark"] = {"#000000"}; }),
         "invalid length 1, expected struct TrayTone with 2 elements"},
        {"tone as array of three", edited([](auto& d) { d["trayColors"]["onDark"] = {"a", "b", "c"}; }),
         "invalid length 3, expected struct TrayTone with 2 elements"},
        {"tone as text", edited([](auto& d) { d["trayColors"]["onLight"] = "x"; }),
         "invalid type: string \"x\", expected struct TrayTone"},
        {"urls as number", edited([](auto& d) { d["urls"] = 1; }), "invalid type: integer `1`, expected struct BrandUrls"},
        {"line end after the object", build_text() + "\n", nullptr},
        {"character after the object", build_text() + "x", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = corvane::parse_brand(c.text);
        if (!c.error_start) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().to_string();
            continue;
        }
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string().rfind(c.error_start, 0), 0u) << c.what << ": " << r.error().to_string();
        EXPECT_NE(r.error().line, 0u) << c.what;
    }
    // A tone given as an array keeps "structure" first.
    auto arr = corvane::parse_brand(edited([](auto& d) { d["trayColors"]["onDark"] = {"#000000", "#FFFFFF"}; }));
    EXPECT_EQ(arr->tray_colors.on_dark.structure, "#000000");
}

TEST(Brand, DuplicateKeysAtAnyDepthWithTheSameValue) {
    std::string text = build_text();
    std::string dup_top = text;
    dup_top.insert(dup_top.find("\"name\""), "\"name\": \"Vemtra\",\r\n  ");
    EXPECT_EQ(corvane::parse_brand(dup_top).error().message, "duplicate field `name`");
    std::string dup_nested = text;
    auto at = dup_nested.find("\"voice\"");
    dup_nested.insert(at, "\"voice\": \"#818CF8\", ");
    EXPECT_EQ(corvane::parse_brand(dup_nested).error().message, "duplicate field `voice`");
}

TEST(BrandDeathTest, BadTextStopsTheProcessWithPosition) {
    std::string text = edited([](auto& d) { d.erase("acceptedPackExtensions"); });
    EXPECT_EXIT(corvane::parse_brand_or_die(text), testing::ExitedWithCode(101),
                "invalid brand config: missing field `acceptedPackExtensions` at line [0-9]+ column [0-9]+");
}

TEST(Brand, ConcurrentFirstCallsShareOneRecord) {
    // Runs in a child so that this process's first call is the one under test.
    EXPECT_EXIT(
        {
            const Brand* seen[2] = {};
            std::thread a([&] { seen[0] = &corvane::brand(); });
            std::thread b([&] { seen[1] = &corvane::brand(); });
            a.join();
            b.join();
            std::exit(seen[0] == seen[1] && seen[0]->name == "Vemtra" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
