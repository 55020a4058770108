#include "common/files.h"

#include "support/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSmall = common::kSmallFileCap;

TEST(Files, AtomicWriteReplacesWithMode) {
    test_support::TempDir dir;
    auto p = dir / "settings_store.json";
    ASSERT_TRUE(common::write_file_atomic(p, "one", 0600));
    ASSERT_TRUE(common::write_file_atomic(p, "two", 0600));
    EXPECT_EQ(*common::read_file(p), "two");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1); // no temp left
    EXPECT_FALSE(common::read_file_limited(p, 2));
    EXPECT_FALSE(common::read_file(dir / "missing"));
}

TEST(Files, PathChecks) {
    for (const char* bad : {"", ".", "..", "a/b", "/a"}) EXPECT_FALSE(common::is_plain_component(bad)) << bad;
    EXPECT_TRUE(common::is_plain_component("0123abcdef"));
    test_support::TempDir dir;
    fs::create_directories(dir / "models" / "a");
    EXPECT_TRUE(common::is_within(dir / "models", dir / "models" / "a" / "x.bin"));
    EXPECT_FALSE(common::is_within(dir / "models", dir / "models" / ".." / "x"));
    fs::create_directory_symlink("/etc", dir / "models" / "link");
    EXPECT_FALSE(common::is_within(dir / "models", dir / "models" / "link" / "passwd"));
    // Removing a tree with a link in it leaves the link's target alone.
    ASSERT_TRUE(common::remove_tree_nofollow(dir / "models"));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_FALSE(fs::exists(dir / "models"));
    EXPECT_TRUE(common::remove_tree_nofollow(dir / "models"));
}

// Whatever sits where a file of the program's folders is expected: each read answers at once (a
// FIFO without a writer or an endless device would block or fill memory) and says what it found.
TEST(Files, ReadRegularFileRefusesWhatIsNotAPlainFile) {
    test_support::TempDir dir;
    std::ofstream(dir / "marker") << "Data";
    std::ofstream(dir / "big") << std::string(kSmall + 1, 'x');
    std::ofstream(dir / "full") << std::string(kSmall, 'x');
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "marker", dir / "link");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "fifo", dir / "fifo_link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    using F = common::FileReadFailure;
    using L = common::Links;
    struct Row {
        const char* name;
        L links;
        std::optional<F> failure; // none: read
        int os_error;
        std::string cause;
    } rows[] = {
        {"marker", L::Refuse, std::nullopt, 0, ""},
        {"full", L::Refuse, std::nullopt, 0, ""},
        {"link", L::Follow, std::nullopt, 0, ""},
        {"missing", L::Refuse, F::NotFound, ENOENT, "No such file or directory"},
        {"dangling", L::Follow, F::NotFound, ENOENT, "No such file or directory"},
        {"big", L::Refuse, F::TooLarge, 0, "larger than 4096 bytes"},
        {"folder", L::Follow, F::NotRegular, EISDIR, "is a directory"},
        {"fifo", L::Refuse, F::NotRegular, 0, "is not a regular file"},
        {"fifo_link", L::Follow, F::NotRegular, 0, "is not a regular file"},
        {"zero", L::Follow, F::NotRegular, 0, "is not a regular file"},
        {"link", L::Refuse, F::SymbolicLink, ELOOP, "is a symbolic link"},
        {"zero", L::Refuse, F::SymbolicLink, ELOOP, "is a symbolic link"},
    };
    for (const auto& r : rows) {
        const auto path = dir / r.name;
        auto text = common::read_regular_file(path, common::kSmallFileCap, r.links);
        ASSERT_EQ(text.has_value(), !r.failure) << r.name;
        if (!r.failure) {
            EXPECT_EQ(*text, *common::read_file(path)) << r.name;
            continue;
        }
        EXPECT_EQ(text.error().kind, *r.failure) << r.name;
        EXPECT_EQ(text.error().os_error, r.os_error) << r.name;
        EXPECT_EQ(text.error().text, "Failed to read " + path.string() + ": " + r.cause);
    }
    // An opened file reads as usual (blocking) and reports its size.
    auto file = common::open_regular_file(dir / "marker", common::Links::Refuse);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 4u);
    char buf[8];
    EXPECT_EQ(::read(file->fd(), buf, sizeof buf), 4);
}

} // namespace
