#include "phrase_fixture.h"

#include "common/files.h"
#include "common/migrations.h"
#include "phrases/phrases.h"

#include <gtest/gtest.h>

namespace {

using phrase_test::count;
namespace fs = std::filesystem;

corvane::FieldCommandLists commands() { return phrase_test::default_commands(); }

TEST(PhraseStartup, FreshSecondStartNewerSchemaAndFailedSeed) {
    test_support::TempDir dir;
    const auto starter = corvane::parse_starter_pack();
    ASSERT_EQ(starter.size(), 9u);

    auto first = corvane::PhraseManager::create(dir.path(), commands(), starter);
    ASSERT_TRUE(first) << first.error();
    {
        SQLite::Database db((dir / "phrases.db").string());
        EXPECT_EQ(*common::read_user_version(db), 1);
        for (const char* t : {"phrases", "phrase_meta", "phrase_provenance"}) EXPECT_TRUE(db.tableExists(t)) << t;
        SQLite::Statement q(db, "SELECT key, aliases, sort_order FROM phrases ORDER BY id");
        std::vector<std::string> keys;
        int i = 0;
        while (q.executeStep()) {
            keys.push_back(q.getColumn(0).getString());
            EXPECT_EQ(q.getColumn(2).getInt(), i++);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"sig", "ltr", "mtg", "fu", "memo", "conf", "priv", "thanks", "questions"}));
        EXPECT_EQ(db.execAndGet("SELECT aliases FROM phrases WHERE key = 'mtg'").getString(),
                  R"(["insert meeting follow up","insert meeting followup"])");
    }
    EXPECT_EQ((*first)->current_index()->keys.at("sig").expansion, "Kind regards,\n[Your Name]\n[Your Title]\n[Company]");

    // A second start changes nothing.
    const auto before = *common::read_file(dir / "phrases.db");
    ASSERT_TRUE(corvane::PhraseManager::create(dir.path(), commands(), starter));
    EXPECT_EQ(*common::read_file(dir / "phrases.db"), before);

    // A file from a newer build is refused and left byte for byte.
    {
        SQLite::Database db((dir / "phrases.db").string(), SQLite::OPEN_READWRITE);
        db.exec("PRAGMA user_version = 2");
    }
    const auto newer = *common::read_file(dir / "phrases.db");
    auto refused = corvane::PhraseManager::create(dir.path(), commands(), starter);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("newer"), std::string::npos) << refused.error();
    EXPECT_EQ(*common::read_file(dir / "phrases.db"), newer);
}

TEST(PhraseStartup, SeedThatFailsPartWayLeavesAnEmptyLibraryAndIsRetried) {
    test_support::TempDir dir;
    const auto starter = corvane::parse_starter_pack();
    ASSERT_TRUE(corvane::PhraseManager::create(dir.path(), commands(), {})); // tables only
    {
        SQLite::Database db((dir / "phrases.db").string(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER fail_fourth BEFORE INSERT ON phrases WHEN (SELECT COUNT(*) FROM phrases) >= 3 "
                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    }
    auto failed = corvane::PhraseManager::create(dir.path(), commands(), starter);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("disk says no"), std::string::npos) << failed.error();
    {
        SQLite::Database db((dir / "phrases.db").string(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM phrases"), 0);
        db.exec("DROP TRIGGER fail_fourth");
    }
    ASSERT_TRUE(corvane::PhraseManager::create(dir.path(), commands(), starter));
    SQLite::Database db((dir / "phrases.db").string());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM phrases"), 9);
    EXPECT_EQ(count(db, "SELECT MIN(sort_order) FROM phrases"), 0);
    EXPECT_EQ(count(db, "SELECT MAX(sort_order) FROM phrases"), 8);
}

TEST(PhraseStartup, StarterPackReader) {
    struct Case {
        const char* text;
        const char* error; // empty: valid
    };
    const std::vector<Case> cases = {
        {R"({"phrases":[{"key":"Sig","aliases":["Insert Signature"],"expansion":"X"}],"version":3})", ""},
        {R"({"comment":"c","phrases":[{"key":"a","aliases":[],"expansion":"b"}]})", ""},
        {R"({"comment":null,"phrases":[]})", "invalid type: null, expected a string"},
        {R"({"comment":"c"})", "missing field `phrases`"},
        {R"({"phrases":[{"key":"a","aliases":[],"expansion":"b","title":"t"}]})", "unknown field `title`, expected one of `key`, `aliases`, `expansion`"},
        {R"({"phrases":[{"key":"a","key":"b","aliases":[],"expansion":"b"}]})", "duplicate field `key`"},
        {R"({"phrases":[]} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = corvane::read_starter_pack(c.text);
        if (*c.error == 0) {
            ASSERT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.error);
        }
    }
    auto lowered = corvane::read_starter_pack(cases[0].text);
    EXPECT_EQ((*lowered)[0], (corvane::Phrase{"sig", {"insert signature"}, "X"}));
}

class PhraseStore : public phrase_test::PhraseLibrary {};

TEST_F(PhraseStore, RowsRecordsAndOrder) {
    auto db = *manager->open();
    auto a = *corvane::insert_phrase_row(*db, "a", {"a", "b c"}, "A", 5);
    auto b = *corvane::insert_phrase_row(*db, "b", {}, "B", 5);
    auto c = *corvane::insert_phrase_row(*db, "c", {}, "C", 1);
    EXPECT_EQ(db->execAndGet("SELECT aliases FROM phrases WHERE id = " + std::to_string(a)).getString(), R"(["a","b c"])");
    db->exec("UPDATE phrases SET aliases = 'not json' WHERE id = " + std::to_string(b));
    db->exec("UPDATE phrases SET aliases = '[1,2]' WHERE id = " + std::to_string(c));
    db->exec("INSERT INTO phrase_meta (phrase_id, title, favorite) VALUES (" + std::to_string(a) + ", 'T', 5)");
    auto records = *corvane::list_phrase_records(*db);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, c); // sort order first, then id
    EXPECT_EQ(records[1], (corvane::PhraseRecord{a, "a", {"a", "b c"}, "A", "T", true}));
    EXPECT_EQ(records[2], (corvane::PhraseRecord{b, "b", {}, "B", "", false}));
    EXPECT_TRUE(records[0].aliases.empty());
    // Ids are never reused.
    db->exec("DELETE FROM phrases WHERE id = " + std::to_string(c));
    EXPECT_GT(*corvane::insert_phrase_row(*db, "d", {}, "D", 0), c);
    EXPECT_EQ(common::dump_compact(corvane::to_json(records[1])),
              R"({"id":)" + std::to_string(a) + R"(,"key":"a","aliases":["a","b c"],"expansion":"A","title":"T","favorite":true})");
}

TEST_F(PhraseStore, ReloadSwapsTheIndexAndAFailedReloadKeepsTheOldOne) {
    auto db = *manager->open();
    ASSERT_TRUE(corvane::insert_phrase_row(*db, "sig", {"insert signature"}, "Kind regards", 0));
    auto before = manager->current_index();
    EXPECT_TRUE(before->keys.empty());
    ASSERT_TRUE(manager->reload());
    auto after = manager->current_index();
    EXPECT_EQ(after->keys.at("sig").expansion, "Kind regards");
    EXPECT_TRUE(before->keys.empty()); // a snapshot is never changed
    db->exec("ALTER TABLE phrases RENAME TO gone");
    EXPECT_FALSE(manager->reload());
    EXPECT_EQ(manager->current_index(), after);
}

TEST(PhraseTitle, Normalisation) {
    const std::string letters130(130, 'x');
    const std::string space_at_120 = std::string(119, 'y') + " " + "zzz";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  one\r\ntwo  ", "one  two"},
        {"a\rb\nc", "a b c"},
        {letters130, std::string(120, 'x')},
        {space_at_120, std::string(119, 'y')},
        {" \r\n \n ", ""},
        {"a   b", "a   b"},
        {std::string(119, 'e') + "\u00e9\u00e9", std::string(119, 'e') + "\u00e9"}, // counted in characters
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(corvane::normalize_phrase_title(in), out) << in;
}

} // namespace
