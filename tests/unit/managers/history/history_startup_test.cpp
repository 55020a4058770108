// Start-up of the history store on temporary data folders: fresh, again, older and newer schema
// versions, stores whose migrations were counted in the earlier bookkeeping table, and a file in
// place of the recordings folder.
#include "audio_toolkit/audio/utils.h"
#include "common/files.h"
#include "common/log.h"
#include "support/history_store.h"
#include "support/log_capture.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {
namespace fs = std::filesystem;
using common::log::Level;
using test_support::HistoryStore;

// The schema as earlier versions left it after n migrations.
const char* const kSchema[] = {
    "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
    "transcription_text TEXT NOT NULL);",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
};

void write_store(const HistoryStore& store, int migrations, int user_version) {
    fs::create_directories(store.data_dir());
    SQLite::Database db(store.db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    for (int i = 0; i < migrations; ++i) db.exec(kSchema[i]);
    db.exec("PRAGMA user_version = " + std::to_string(user_version));
}

// The earlier bookkeeping table with one row per (version, success).
void write_bookkeeping(const HistoryStore& store, std::vector<std::pair<int, int>> rows) {
    SQLite::Database db(store.db_path(), SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
            "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
            "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)");
    for (auto [version, success] : rows)
        db.exec(fmt::format("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
                            "VALUES ({}, 'm', {}, x'00', 1)",
                            version, success));
}

int user_version(const HistoryStore& store) {
    SQLite::Database db(store.db_path(), SQLite::OPEN_READONLY);
    return db.execAndGet("PRAGMA user_version").getInt();
}

std::vector<std::string> columns(const HistoryStore& store) {
    SQLite::Database db(store.db_path(), SQLite::OPEN_READONLY);
    SQLite::Statement info(db, "PRAGMA table_info(transcription_history)");
    std::vector<std::string> out;
    while (info.executeStep()) out.push_back(info.getColumn("name").getString());
    return out;
}

// Whether a look-up of a row by its file name is answered from an index instead of a scan of the
// table, as SQLite plans it.
bool file_name_lookup_uses_an_index(const HistoryStore& store) {
    SQLite::Database db(store.db_path(), SQLite::OPEN_READONLY);
    SQLite::Statement plan(db, "EXPLAIN QUERY PLAN SELECT 1 FROM transcription_history WHERE file_name = 'a.wav'");
    std::string steps;
    while (plan.executeStep()) steps += plan.getColumn("detail").getString() + "\n";
    return steps.find("USING COVERING INDEX") != std::string::npos || steps.find("USING INDEX") != std::string::npos;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct StartCase {
    std::string name;
    std::function<void(HistoryStore&)> before;
    bool starts;
    int version_after;
    std::vector<std::string> info;  // info lines expected
    std::vector<std::string> debug; // debug lines expected
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }


class HistoryStartup : public ::testing::TestWithParam<StartCase> {};

TEST_P(HistoryStartup, BringsTheStoreToTheLatestSchemaOrRefusesIt) {
    const auto& c = GetParam();
    HistoryStore store;
    c.before(store);
    const std::string before_bytes = fs::exists(store.db_path()) ? common::read_file(store.db_path()).value() : "";
    test_support::LogCapture logs;
    auto made = store.create();
    ASSERT_EQ(made.has_value(), c.starts) << (made ? "" : made.error());
    const auto info = logs.messages(Level::Info, "corvane::managers::history");
    const auto debug = logs.messages(Level::Debug, "corvane::managers::history");
    for (const auto& line : c.info) EXPECT_TRUE(has(info, line)) << line;
    for (const auto& line : c.debug) EXPECT_TRUE(has(debug, line)) << line;
    EXPECT_TRUE(has(info, fmt::format("Initializing database at \"{}\"", store.db_path().string())));
    EXPECT_EQ(user_version(store), c.version_after);
    if (c.starts) {
        EXPECT_EQ(columns(store), (std::vector<std::string>{"id", "file_name", "timestamp", "saved", "title",
                                                            "transcription_text", "post_processed_text",
                                                            "post_process_prompt", "post_process_requested"}));
        EXPECT_TRUE(file_name_lookup_uses_an_index(store)) << "finding a recording's row must not scan the table";
    } else if (!before_bytes.empty()) {
        EXPECT_EQ(common::read_file(store.db_path()).value(), before_bytes) << "a refused store is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, HistoryStartup,
    ::testing::Values(
        StartCase{"Fresh", [](HistoryStore&) {}, true, 5,
                  {"Database migrated from version 0 to 5"},
                  {"Database version before migration: 0"}},
        StartCase{"SecondStart",
                  [](HistoryStore& s) { ASSERT_TRUE(s.create()); },
                  true, 5, {}, {"Database already at latest version 5"}},
        StartCase{"VersionTwo", [](HistoryStore& s) { write_store(s, 2, 2); }, true, 5,
                  {"Database migrated from version 2 to 5"}, {"Database version before migration: 2"}},
        // The stores of every earlier release: their rows stay, and they get the file-name index.
        StartCase{"VersionFour", [](HistoryStore& s) { write_store(s, 4, 4); }, true, 5,
                  {"Database migrated from version 4 to 5"}, {"Database version before migration: 4"}},
        StartCase{"VersionSixIsRefused", [](HistoryStore& s) { write_store(s, 4, 6); }, false, 6, {}, {}},
        StartCase{"BookkeepingAtFour",
                  [](HistoryStore& s) {
                      write_store(s, 4, 0);
                      write_bookkeeping(s, {{1, 1}, {2, 1}, {3, 1}, {4, 1}});
                  },
                  true, 5,
                  {"Moving migration tracking from the earlier _sqlx_migrations table (version 4) to the user version",
                   "Migration tracking converted: user_version set to 4", "Database migrated from version 4 to 5"},
                  {}},
        StartCase{"BookkeepingAtTwo",
                  [](HistoryStore& s) {
                      write_store(s, 2, 0);
                      write_bookkeeping(s, {{1, 1}, {2, 1}, {3, 0}});
                  },
                  true, 5,
                  {"Migration tracking converted: user_version set to 2", "Database migrated from version 2 to 5"},
                  {}},
        // Without a successful row nothing is adopted: the list runs from 0 over the existing
        // table, its second step finds the column there, and the whole run is rolled back.
        StartCase{"OnlyFailedBookkeepingRows",
                  [](HistoryStore& s) {
                      write_store(s, 4, 0);
                      write_bookkeeping(s, {{1, 0}, {2, 0}});
                  },
                  false, 0, {}, {"Database version before migration: 0"}}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryStartupFolder, CreatesTheRecordingsFolderOnceAndSaysSo) {
    HistoryStore store;
    test_support::LogCapture logs;
    ASSERT_TRUE(store.create());
    EXPECT_TRUE(fs::is_directory(store.recordings()));
    const auto line = fmt::format("Created recordings directory: \"{}\"", store.recordings().string());
    EXPECT_TRUE(has(logs.messages(Level::Debug), line));
    logs.clear();
    ASSERT_TRUE(store.create());
    EXPECT_FALSE(has(logs.messages(Level::Debug), line));
}

TEST(HistoryStartupFolder, AFileInPlaceOfTheFolderIsLeftAlone) {
    HistoryStore store;
    fs::create_directories(store.data_dir());
    std::ofstream(store.recordings()) << "not a folder";
    ASSERT_TRUE(store.create());
    EXPECT_TRUE(fs::is_regular_file(store.recordings()));
}

// The recordings hold the user's voice: their folder and files are the user's alone.
TEST(HistoryStartupFolder, RecordingsArePrivate) {
    HistoryStore store;
    const mode_t old_mask = ::umask(022);
    auto made = store.create();
    auto wav = corvane::audio_toolkit::save_new_wav_file(store.recordings() / "rec.wav", std::vector<float>(160, 0.1f));
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(fs::status(store.recordings()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(*wav).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(HistoryStartupFolder, NoDataFolderFailsWithItsReason) {
    HistoryStore store;
    auto env = store.env();
    env.data_dir = common::err("no application data folder");
    auto made = corvane::HistoryManager::create(env);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "no application data folder");
}

} // namespace
