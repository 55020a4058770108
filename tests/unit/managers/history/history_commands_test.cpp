// The history commands as the pages call them: through the command table of a headless application
// whose settings store and history live in a temporary data folder.
#include "managers/history/history_manager.h"
#include "settings/settings.h"
#include "support/command_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace fs = std::filesystem;
using common::ojson;

class HistoryCommands : public ::testing::Test {
protected:
    std::int64_t insert(const std::string& file_name, std::int64_t timestamp) {
        SQLite::Database db(app.data / "history.db", SQLite::OPEN_READWRITE);
        SQLite::Statement insert(db, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                                     "VALUES (?1, ?2, 'title', 'text')");
        insert.bind(1, file_name);
        insert.bind(2, timestamp);
        insert.exec();
        return db.getLastInsertRowid();
    }
    std::size_t rows() {
        SQLite::Database db(app.data / "history.db", SQLite::OPEN_READONLY);
        return static_cast<std::size_t>(db.execAndGet("SELECT COUNT(*) FROM transcription_history").getInt64());
    }
    std::vector<std::string> history_events() {
        std::vector<std::string> out;
        for (const auto& e : app.main_events())
            if (e.event == "history-update-payload") out.push_back(common::dump_compact(e.payload));
        return out;
    }

    test_support::CommandApp app;
};

TEST_F(HistoryCommands, RetentionSettingsAreStoredThenApplied) {
    for (int i = 0; i < 4; ++i) insert(fmt::format("r{}.wav", i), 1000 + i);
    EXPECT_EQ(app.error_of("update_recording_retention_period", {{"period", "preserve_limit"}}), "");
    EXPECT_EQ(rows(), 4u) << "the default limit of 5 keeps all four";
    EXPECT_EQ(app.error_of("update_history_limit", {{"limit", 1}}), "");
    EXPECT_EQ(corvane::get_settings().history_limit, 1u);
    EXPECT_EQ(rows(), 1u);

    for (const char* bad : {"Never", "days_3", ""}) {
        EXPECT_EQ(app.error_of("update_recording_retention_period", {{"period", bad}}),
                  fmt::format("Invalid retention period: {}", bad));
        EXPECT_EQ(corvane::get_settings().recording_retention_period, corvane::RecordingRetentionPeriod::PreserveLimit);
    }
    EXPECT_EQ(app.error_of("update_recording_retention_period", {{"period", "never"}}), "");
    EXPECT_EQ(app.error_of("update_history_limit", {{"limit", 0}}), "");
    EXPECT_EQ(rows(), 1u) << "with retention off a smaller limit deletes nothing";
}

// A retention change whose pass cannot delete (the database refuses, as a nearly full disk does)
// is answered with the pass's error and not stored: the page goes back to the stored rule, and the
// next dictation's pass keeps deleting by that rule, not by the one answered as not saved.
TEST_F(HistoryCommands, ARetentionChangeWhosePassFailsIsNotStored) {
    struct Case {
        const char* command;
        ojson args;
    };
    const Case cases[] = {{"update_history_limit", {{"limit", 1}}},
                          {"update_recording_retention_period", {{"period", "days3"}}}};
    for (int i = 0; i < 4; ++i) insert(fmt::format("r{}.wav", i), 1000 + i); // older than three days
    {
        SQLite::Database db(app.data / "history.db", SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_deletes BEFORE DELETE ON transcription_history "
                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    }
    const auto before = corvane::get_settings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(app.error_of(c.command, c.args), "database or disk is full");
        EXPECT_EQ(corvane::get_settings().history_limit, before.history_limit);
        EXPECT_EQ(corvane::get_settings().recording_retention_period, before.recording_retention_period);
        EXPECT_EQ(rows(), 4u);
    }
    {
        SQLite::Database db(app.data / "history.db", SQLite::OPEN_READWRITE);
        db.exec("DROP TRIGGER refuse_deletes");
    }
    // The next dictation's pass applies the stored rule: the default limit of 5 keeps all four.
    auto history = app.app().try_state<corvane::HistoryManager>();
    ASSERT_TRUE(history);
    ASSERT_TRUE(history->cleanup_old_entries());
    EXPECT_EQ(rows(), 4u);
    // Once the pass can delete, the change is applied and stored.
    for (const auto& c : cases) EXPECT_EQ(app.error_of(c.command, c.args), "") << c.command;
    EXPECT_EQ(corvane::get_settings().recording_retention_period, corvane::RecordingRetentionPeriod::Days3);
    EXPECT_EQ(corvane::get_settings().history_limit, 1u);
    EXPECT_EQ(rows(), 0u);
}

TEST_F(HistoryCommands, PagesMarksPathsAndDeletions) {
    const auto first = insert("corvane-1.wav", 1000);
    const auto second = insert("corvane-2.wav", 2000);
    std::ofstream(app.data / "recordings" / "corvane-1.wav") << "RIFF";

    auto page = app.call("get_history_entries", {{"cursor", nullptr}, {"limit", 1}});
    ASSERT_EQ(page["status"], "ok") << page.dump();
    EXPECT_EQ(page["data"]["has_more"], true);
    ASSERT_EQ(page["data"]["entries"].size(), 1u);
    EXPECT_EQ(common::dump_compact(page["data"]["entries"][0]),
              fmt::format(R"({{"id":{},"file_name":"corvane-2.wav","timestamp":2000,"saved":false,"title":"title",)"
                          R"("transcription_text":"text","post_processed_text":null,"post_process_prompt":null,)"
                          R"("post_process_requested":false}})",
                          second));
    EXPECT_EQ(app.call("get_history_entries", {{"cursor", second}, {"limit", 1}})["data"]["has_more"], false);
    EXPECT_EQ(app.call("get_history_entries")["data"]["entries"].size(), 2u) << "no limit: every entry";

    EXPECT_EQ(app.call("get_audio_file_path", {{"fileName", "corvane-1.wav"}})["data"],
              (app.data / "recordings" / "corvane-1.wav").string());
    EXPECT_EQ(app.error_of("get_audio_file_path", {{"fileName", "../history.db"}}), "Invalid file path");

    EXPECT_EQ(app.error_of("toggle_history_entry_saved", {{"id", second}}), "");
    EXPECT_EQ(app.error_of("toggle_history_entry_saved", {{"id", 999}}), "Query returned no rows");
    EXPECT_EQ(app.error_of("delete_history_entry", {{"id", first}}), "");
    EXPECT_FALSE(fs::exists(app.data / "recordings" / "corvane-1.wav"));
    EXPECT_EQ(rows(), 1u);
    EXPECT_EQ(history_events(), (std::vector<std::string>{fmt::format(R"({{"action":"toggled","id":{}}})", second),
                                                          fmt::format(R"({{"action":"deleted","id":{}}})", first)}));
}

TEST_F(HistoryCommands, ArgumentsOfTheWrongKindAreRefusedBeforeTheBodyRuns) {
    const auto id = insert("corvane-1.wav", 1000);
    for (const auto& [command, args] : std::vector<std::pair<std::string, ojson>>{
             {"get_history_entries", {{"limit", -1}}},
             {"get_history_entries", {{"limit", 1.5}}},
             {"delete_history_entry", {{"id", 1.5}}},
             {"delete_history_entry", ojson::object()},
             {"get_audio_file_path", ojson::object()},
             {"update_history_limit", {{"limit", -3}}}}) {
        EXPECT_NE(app.error_of(command, args), "") << command << " " << args.dump();
    }
    EXPECT_EQ(rows(), 1u);
    EXPECT_EQ(corvane::get_settings().history_limit, 5u);
    (void)id;
}

TEST_F(HistoryCommands, RetryOfAnEntryWithoutItsRecordingSaysSo) {
    const auto id = insert("corvane-1.wav", 1000);
    const auto error = app.error_of("retry_history_entry_transcription", {{"id", id}});
    EXPECT_TRUE(error.starts_with("Failed to load audio: ")) << error;
    EXPECT_EQ(app.error_of("retry_history_entry_transcription", {{"id", id + 1}}),
              fmt::format("History entry {} not found", id + 1));
}

} // namespace
