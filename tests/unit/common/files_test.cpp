#include "common/files.h"

#include "support/paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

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

} // namespace
