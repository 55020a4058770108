#include "common/files.h"
#include "common/migrations.h"

#include "support/paths.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 3> kList = {
    "CREATE TABLE t (a INTEGER);",
    "ALTER TABLE t ADD COLUMN b TEXT; INSERT INTO t (a, b) VALUES (1, 'x');",
    "ALTER TABLE t ADD COLUMN c TEXT;",
};

SQLite::Database open(const std::filesystem::path& p) {
    return SQLite::Database(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

int columns(SQLite::Database& db) {
    return db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('t')").getInt();
}

// Each row: the version the file starts at (its tables made by the first `start` batches), the list
// given, and what the file holds afterwards.
struct Case {
    const char* name;
    int start;
    std::vector<std::string_view> list;
    bool ok;
    std::int64_t version_after;
    int columns_after; // -1: no table
};

TEST(SqliteMigrations, AppliesPendingBatchesAsOne) {
    const std::string_view bad = "ALTER TABLE t ADD COLUMN b TEXT; SELECT * FROM no_such_table;";
    const std::vector<Case> cases = {
        {"fresh", 0, {kList.begin(), kList.end()}, true, 3, 3},
        {"from one", 1, {kList.begin(), kList.end()}, true, 3, 3},
        {"current: already applied batches are not run again", 3, {"SELECT broken", "x", "y"}, true, 3, 3},
        {"failure keeps the old version and rolls back earlier batches", 0,
         {kList[0], bad, kList[2]}, false, 0, -1},
        {"failure from one", 1, {kList[0], bad}, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        auto db = open(dir / "x.db");
        if (c.start > 0) {
            std::span<const std::string_view> head(kList.data(), static_cast<std::size_t>(c.start));
            ASSERT_TRUE(common::apply_migrations(db, head));
        }
        auto r = common::apply_migrations(db, c.list);
        EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
        EXPECT_EQ(*common::read_user_version(db), c.version_after);
        const bool has_table = db.tableExists("t");
        EXPECT_EQ(has_table ? columns(db) : -1, c.columns_after);
        EXPECT_NE(sqlite3_get_autocommit(db.getHandle()), 0); // no transaction left open
    }
}

TEST(SqliteMigrations, NewerDatabaseIsRefusedUntouched) {
    test_support::TempDir dir;
    const auto path = dir / "x.db";
    {
        auto db = open(path);
        db.exec("CREATE TABLE t (a INTEGER); PRAGMA user_version = 4;");
    }
    const auto before = *common::read_file(path);
    {
        auto db = open(path);
        auto r = common::apply_migrations(db, kList);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("newer"), std::string::npos) << r.error();
    }
    EXPECT_EQ(*common::read_file(path), before);
}

TEST(SqliteMigrations, EmptyListAndNegativeVersionAreErrors) {
    test_support::TempDir dir;
    auto db = open(dir / "x.db");
    EXPECT_FALSE(common::apply_migrations(db, {}));
    db.exec("PRAGMA user_version = -1");
    EXPECT_FALSE(common::apply_migrations(db, kList));
    EXPECT_FALSE(db.tableExists("t"));
}

} // namespace
