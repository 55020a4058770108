#include "portable.h"

#include "common/files.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {
namespace fs = std::filesystem;

struct Case {
    std::string name;
    std::optional<std::string> marker; // content of "portable", nullopt: no file
    bool data_exists;
    bool portable;
    std::optional<std::string> marker_after; // nullopt: as before
    bool upgrade_notice;
};

TEST(PortableMode, MarkerAndDataFolderRules) {
    const std::vector<Case> cases = {
        {"no marker", std::nullopt, false, false, std::nullopt, false},
        {"no marker, Data exists", std::nullopt, true, false, std::nullopt, false},
        {"marker with blanks around", "  \n Vemtra Portable Mode \r\n", false, true, std::nullopt, false},
        {"marker followed by words", "Vemtra Portable Mode please", false, true, std::nullopt, false},
        {"older product's marker", "Tovix Portable Mode", false, true, std::nullopt, false},
        {"lower case, Data exists", "vemtra portable mode", true, true, "Vemtra Portable Mode", true},
        {"lower case, no Data", "vemtra portable mode", false, false, std::nullopt, false},
        {"empty, Data exists", "", true, true, "Vemtra Portable Mode", true},
        {"empty, no Data", "", false, false, std::nullopt, false},
        {"not valid text, Data exists", "\xff\xfe", true, true, "Vemtra Portable Mode", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path exe = dir / "vemtra";
        if (c.marker) {
            ASSERT_TRUE(common::write_file_atomic(dir / "portable", *c.marker));
        }
        if (c.data_exists) fs::create_directory(dir / "Data");
        std::ostringstream notices;
        auto result = detect_portable_mode(exe, notices);
        EXPECT_EQ(result.has_value(), c.portable);
        if (c.portable) {
            EXPECT_EQ(*result, dir / "Data");
            EXPECT_TRUE(fs::is_directory(dir / "Data"));
            EXPECT_NE(notices.str().find("[portable] data dir: " + (dir / "Data").string() + "\n"), std::string::npos);
        } else {
            EXPECT_EQ(fs::exists(dir / "Data"), c.data_exists) << "Data is created only in portable mode";
            EXPECT_TRUE(notices.str().empty());
        }
        EXPECT_EQ(notices.str().find("[portable] upgrading legacy empty marker to magic string\n") != std::string::npos,
                  c.upgrade_notice);
        if (c.marker) {
            EXPECT_EQ(*common::read_file(dir / "portable"), c.marker_after.value_or(*c.marker));
        }
    }
}

TEST(PortableMode, UnknownExecutableMeansOff) {
    std::ostringstream notices;
    EXPECT_FALSE(detect_portable_mode(std::nullopt, notices));
    EXPECT_FALSE(detect_portable_mode(fs::path("vemtra"), notices));
    EXPECT_TRUE(notices.str().empty());
}

TEST(PortableMode, ADataFolderThatCannotBeMadeMeansOffWithoutANotice) {
    test_support::TempDir dir;
    ASSERT_TRUE(common::write_file_atomic(dir / "portable", "Vemtra Portable Mode"));
    // A link to nowhere: "Data" does not exist, and nothing can be created in its place.
    fs::create_symlink(dir / "nowhere" / "x", dir / "Data");
    std::ostringstream notices;
    EXPECT_FALSE(detect_portable_mode(dir / "vemtra", notices));
    EXPECT_TRUE(notices.str().empty());
}

TEST(PortableMode, AFileNamedDataCountsAsTheFolder) {
    test_support::TempDir dir;
    ASSERT_TRUE(common::write_file_atomic(dir / "portable", "Vemtra Portable Mode"));
    ASSERT_TRUE(common::write_file_atomic(dir / "Data", "x"));
    std::ostringstream notices;
    EXPECT_EQ(detect_portable_mode(dir / "vemtra", notices), dir / "Data");
}

} // namespace
} // namespace corvane
