#include "platform/portable.h"

#include "common/files.h"
#include "support/paths.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

namespace corvane {
namespace {
namespace fs = std::filesystem;

std::string home_of_this_user() {
    passwd entry{};
    passwd* found = nullptr;
    char buf[16384];
    if (::getpwuid_r(::geteuid(), &entry, buf, sizeof buf, &found) != 0 || !found) return "";
    return found->pw_dir;
}

// Without HOME the data folder (settings, history, recordings, the API-key key file) is under the
// home folder the password database knows, never in a folder every user may write to.
TEST(AppDataFolder, WithoutHomeThePasswordDatabaseNamesIt) {
    test_support::ScopedEnv env;
    env.set("HOME", std::nullopt).set("XDG_DATA_HOME", std::nullopt);
    const std::string home = home_of_this_user();
    ASSERT_FALSE(home.empty()) << "this test needs a password database entry for its user";
    auto dir = resolve_app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path(home) / ".local" / "share" / "com.vemtra.app");
    env.set("HOME", "relative/home");
    EXPECT_EQ(resolve_app_data_dir(), *dir) << "a HOME that is not an absolute path is not taken";
    env.set("HOME", "/somewhere/else");
    EXPECT_EQ(resolve_app_data_dir(), fs::path("/somewhere/else/.local/share/com.vemtra.app"));
}

// A regular expression that matches the text as it is written.
std::string escaped_for_regex(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// A user the password database does not know, without a usable HOME: there is no folder that is the
// user's own, and the program does not start; the error says what is wrong with HOME.
TEST(AppDataFolderDeathTest, WithoutAnyHomeThereIsNoDataFolder) {
    const struct {
        std::optional<std::string> home;
        std::string error;
    } cases[] = {
        {std::nullopt, "the home folder is unknown: HOME is not set and user 54321 has no home folder in the password database"},
        {"x", "the home folder is unknown: HOME (x) is not an absolute path and user 54321 has no home folder in the password database"},
        {"", "the home folder is unknown: HOME is empty and user 54321 has no home folder in the password database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("unset"));
        EXPECT_EXIT(
            {
                if (c.home) ::setenv("HOME", c.home->c_str(), 1);
                else ::unsetenv("HOME");
                ::unsetenv("XDG_DATA_HOME");
                if (::setresgid(54321, 54321, 54321) != 0 || ::setresuid(54321, 54321, 54321) != 0) {
                    std::fprintf(stderr, "cannot become a user without an entry\n");
                    std::_Exit(2);
                }
                auto dir = prepare_app_data_dir();
                std::fprintf(stderr, "%s\n", dir ? dir->c_str() : dir.error().c_str());
                std::_Exit(dir ? 1 : 0);
            },
            testing::ExitedWithCode(0), escaped_for_regex(c.error));
    }
}

// The data folder is the user's alone: made with mode 0700, and made private when an older start left
// it open to others.
TEST(AppDataFolder, IsMadePrivate) {
    test_support::TempDir dir;
    test_support::ScopedEnv env;
    env.set("XDG_DATA_HOME", (dir / "share").string());
    const mode_t old_mask = ::umask(022);
    auto made = prepare_app_data_dir();
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, dir / "share" / "com.vemtra.app");
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::permissions(*made, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
    ASSERT_TRUE(prepare_app_data_dir());
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);

    // A data folder the user keeps elsewhere through a link is used as it is; a file is refused.
    fs::remove_all(*made);
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", *made);
    EXPECT_EQ(prepare_app_data_dir(), *made);
    fs::remove(*made);
    std::ofstream(*made) << "not a folder";
    EXPECT_FALSE(prepare_app_data_dir());
}

} // namespace
} // namespace corvane
