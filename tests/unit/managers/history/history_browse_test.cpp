// Browsing and editing: keyset paging, the saved mark, deleting an entry with its recording, and
// the re-read entry forms.
#include "common/log.h"
#include "support/history_store.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
namespace fs = std::filesystem;
using test_support::HistoryStore;

std::vector<std::int64_t> page_ids(const corvane::PaginatedHistory& page) {
    std::vector<std::int64_t> out;
    for (const auto& e : page.entries) out.push_back(e.id);
    return out;
}

std::vector<std::int64_t> descending(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto i = from; i >= to; --i) out.push_back(i);
    return out;
}

struct PageCase {
    std::string name;
    int rows;
    std::optional<std::int64_t> cursor;
    std::optional<std::uint64_t> limit;
    std::vector<std::int64_t> ids;
    bool has_more;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }


class HistoryPaging : public ::testing::TestWithParam<PageCase> {};

TEST_P(HistoryPaging, ReturnsTheRowsBelowTheCursorNewestFirst) {
    const auto& c = GetParam();
    HistoryStore store;
    store.manager();
    {
        auto db = store.db();
        db.exec("BEGIN");
        for (int i = 0; i < c.rows; ++i)
            db.exec(fmt::format("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                                "VALUES ('r{0}.wav', {0}, 't', 'x')",
                                i));
        db.exec("COMMIT");
    }
    auto page = store.manager().get_history_entries(c.cursor, c.limit);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page_ids(*page), c.ids);
    EXPECT_EQ(page->has_more, c.has_more);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HistoryPaging,
    ::testing::Values(PageCase{"NoLimit", 3, std::nullopt, std::nullopt, {3, 2, 1}, false},
                      PageCase{"NoLimitIgnoresTheCursor", 3, 2, std::nullopt, {3, 2, 1}, false},
                      PageCase{"LimitZero", 3, std::nullopt, 0, {}, true},
                      PageCase{"LimitZeroOnEmpty", 0, std::nullopt, 0, {}, false},
                      PageCase{"LimitZeroBelowTheSmallest", 3, 1, 0, {}, false},
                      PageCase{"Limit250GivesAHundred", 150, std::nullopt, 250, descending(150, 51), true},
                      PageCase{"Limit250OnExactlyAHundred", 100, std::nullopt, 250, descending(100, 1), false},
                      PageCase{"ExactSize", 4, std::nullopt, 4, {4, 3, 2, 1}, false},
                      PageCase{"OneMore", 5, std::nullopt, 4, {5, 4, 3, 2}, true},
                      PageCase{"NextPage", 5, 2, 4, {1}, false},
                      PageCase{"CursorAboveEveryId", 3, 99, 2, {3, 2}, true},
                      PageCase{"CursorAtTheSmallest", 3, 1, 2, {}, false}),
    [](const auto& info) { return info.param.name; });

class HistoryEdit : public ::testing::Test {
protected:
    void SetUp() override { store.manager(); }
    std::vector<std::string> payloads() {
        std::vector<std::string> out;
        for (const auto& e : store.events->named("history-update-payload")) out.push_back(common::dump_compact(e.payload));
        return out;
    }
    HistoryStore store;
};

TEST_F(HistoryEdit, TogglingTwiceRestoresTheMarkAndSendsTwoEvents) {
    const auto id = store.insert_row("a.wav", 1);
    ASSERT_TRUE(store.manager().toggle_saved_status(id));
    EXPECT_TRUE(store.manager().get_entry_by_id(id).value()->saved);
    ASSERT_TRUE(store.manager().toggle_saved_status(id));
    EXPECT_FALSE(store.manager().get_entry_by_id(id).value()->saved);
    const auto toggled = fmt::format(R"({{"action":"toggled","id":{}}})", id);
    EXPECT_EQ(payloads(), (std::vector<std::string>{toggled, toggled}));
}

TEST_F(HistoryEdit, TogglingAMissingIdFailsAndSendsNothing) {
    auto missing = store.manager().toggle_saved_status(42);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
    EXPECT_TRUE(payloads().empty());
}

TEST_F(HistoryEdit, DeletingRemovesTheRowThenTheRecording) {
    const auto id = store.insert_row("a.wav", 1);
    store.write_recording("a.wav");
    ASSERT_TRUE(store.manager().delete_entry(id));
    EXPECT_FALSE(store.manager().get_entry_by_id(id).value());
    EXPECT_FALSE(fs::exists(store.recordings() / "a.wav"));
    // A missing id still succeeds and says so.
    ASSERT_TRUE(store.manager().delete_entry(77));
    EXPECT_EQ(payloads(), (std::vector<std::string>{fmt::format(R"({{"action":"deleted","id":{}}})", id),
                                                    R"({"action":"deleted","id":77})"}));
}

TEST_F(HistoryEdit, AFailedDeleteKeepsTheRecording) {
    const auto id = store.insert_row("a.wav", 1);
    store.write_recording("a.wav");
    store.db().exec("CREATE TRIGGER keep BEFORE DELETE ON transcription_history BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto failed = store.manager().delete_entry(id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "kept");
    EXPECT_TRUE(store.manager().get_entry_by_id(id).value());
    EXPECT_TRUE(fs::exists(store.recordings() / "a.wav"));
    EXPECT_TRUE(payloads().empty());
}

TEST_F(HistoryEdit, ARecordingThatCannotBeRemovedIsLoggedAndTheRowStillGoes) {
    // Tests run as root, so a folder stands in for a file the system refuses to remove.
    const auto id = store.insert_row("a.wav", 1);
    fs::create_directories(store.recordings() / "a.wav");
    test_support::LogCapture logs;
    ASSERT_TRUE(store.manager().delete_entry(id));
    EXPECT_FALSE(store.manager().get_entry_by_id(id).value());
    EXPECT_TRUE(fs::is_directory(store.recordings() / "a.wav"));
    const auto errors = logs.messages(common::log::Level::Error, "corvane::managers::history");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Failed to delete audio file a.wav: ")) << errors[0];
}

TEST_F(HistoryEdit, RetentionGoesOnPastARecordingThatCannotBeRemoved) {
    store.insert_row("stuck.wav", 1);
    store.insert_row("gone.wav", 2);
    store.write_recording("gone.wav");
    fs::create_directories(store.recordings() / "stuck.wav");
    store.settings.change([](corvane::AppSettings& s) {
        s.recording_retention_period = corvane::RecordingRetentionPeriod::PreserveLimit;
        s.history_limit = 0;
    });
    test_support::LogCapture logs;
    ASSERT_TRUE(store.manager().cleanup_old_entries());
    EXPECT_TRUE(store.manager().get_history_entries(std::nullopt, std::nullopt).value().entries.empty());
    EXPECT_FALSE(fs::exists(store.recordings() / "gone.wav"));
    const auto debug = logs.messages(common::log::Level::Debug, "corvane::managers::history");
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Cleaned up 1 old history entries by count"), debug.end());
}

TEST_F(HistoryEdit, TheLatestCompletedEntrySkipsFailedDictations) {
    EXPECT_FALSE(store.manager().get_latest_completed_entry().value());
    store.insert_row("a.wav", 10, "older");
    const auto newest = store.insert_row("b.wav", 30, "newest");
    store.insert_row("c.wav", 40, "");
    store.insert_row("d.wav", 20, "middle");
    EXPECT_EQ(store.manager().get_latest_completed_entry().value()->id, newest);
}

TEST_F(HistoryEdit, ARowThatCannotBeReadFailsTheWholePage) {
    store.insert_row("a.wav", 1);
    store.db().exec("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                    "VALUES ('b.wav', 'not a number', 't', 'x')");
    auto page = store.manager().get_history_entries(std::nullopt, 10);
    ASSERT_FALSE(page);
    EXPECT_NE(page.error().find("timestamp"), std::string::npos) << page.error();
}

} // namespace
