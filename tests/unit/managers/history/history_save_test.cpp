// Saving entries and retention under a fixed time zone and an injected clock.
#include "support/history_store.h"
#include "support/log_gate.h"
#include "support/scoped_env.h"
#include "support/wait.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <ctime>
#include <future>

namespace {
namespace fs = std::filesystem;
using corvane::RecordingRetentionPeriod;
using test_support::HistoryStore;

constexpr std::int64_t kNow = 1'750'000'000;

// A fixed zone five hours behind UTC, without daylight saving.
class FixedZone {
public:
    FixedZone() {
        env_.set("TZ", "XST5");
        ::tzset();
    }
    ~FixedZone() { ::tzset(); }

private:
    test_support::ScopedEnv env_;
};

std::vector<std::int64_t> ids(const HistoryStore& store) {
    auto db = store.db();
    SQLite::Statement rows(db, "SELECT id FROM transcription_history ORDER BY id");
    std::vector<std::int64_t> out;
    while (rows.executeStep()) out.push_back(rows.getColumn(0).getInt64());
    return out;
}

class HistorySave : public ::testing::Test {
protected:
    void SetUp() override {
        store.clock->set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
        store.manager();
    }
    void retention(RecordingRetentionPeriod period, std::uint64_t limit = 5) {
        store.settings.change([&](corvane::AppSettings& s) {
            s.recording_retention_period = period;
            s.history_limit = limit;
        });
    }

    FixedZone zone;
    HistoryStore store;
};

TEST_F(HistorySave, TitlesUseTheLocalTimeInTheFixedPattern) {
    struct Case {
        std::int64_t utc;
        const char* title;
    };
    // 2025-03-07 14:05 UTC is 9:05 in the morning five hours behind; 2025-11-15 17:30 UTC is 12:30 PM.
    for (const auto& c : {Case{1741356300, "March  7, 2025 -  9:05AM"}, Case{1763227800, "November 15, 2025 - 12:30PM"},
                          Case{1763175600, "November 14, 2025 - 10:00PM"}}) {
        EXPECT_EQ(corvane::format_history_title(c.utc), c.title) << c.utc;
    }
    EXPECT_EQ(corvane::format_history_title(std::numeric_limits<std::int64_t>::max()),
              fmt::format("Recording {}", std::numeric_limits<std::int64_t>::max()));
}

TEST_F(HistorySave, SavesTheRowStampedNowAndSendsAdded) {
    auto saved = store.manager().save_entry("corvane-1.wav", "", true, std::nullopt, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->timestamp, kNow);
    EXPECT_EQ(saved->title, corvane::format_history_title(kNow));
    EXPECT_EQ(store.manager().get_entry_by_id(saved->id).value(), *saved);
    const auto events = store.events->named("history-update-payload");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(common::dump_compact(events[0].payload),
              fmt::format(R"({{"action":"added","entry":{{"id":{},"file_name":"corvane-1.wav","timestamp":{},"saved":false,)"
                          R"("title":"{}","transcription_text":"","post_processed_text":null,"post_process_prompt":null,)"
                          R"("post_process_requested":true}}}})",
                          saved->id, kNow, saved->title));
}

TEST_F(HistorySave, AgeRulesDeleteUnsavedEntriesOneSecondPastTheirCutOff) {
    struct Case {
        RecordingRetentionPeriod period;
        std::int64_t age;
    };
    for (const auto& c : {Case{RecordingRetentionPeriod::Days3, 259200}, Case{RecordingRetentionPeriod::Weeks2, 1209600},
                          Case{RecordingRetentionPeriod::Months3, 7776000}}) {
        SCOPED_TRACE(static_cast<int>(c.period));
        retention(RecordingRetentionPeriod::Never);
        const auto at_cutoff = store.insert_row("at.wav", kNow - c.age);
        store.insert_row("past.wav", kNow - c.age - 1);
        const auto saved_past = store.insert_row("kept.wav", kNow - c.age - 1, "text", true);
        store.write_recording("at.wav");
        store.write_recording("past.wav");
        retention(c.period);
        ASSERT_TRUE(store.manager().cleanup_old_entries());
        EXPECT_EQ(ids(store), (std::vector<std::int64_t>{at_cutoff, saved_past}));
        EXPECT_TRUE(fs::exists(store.recordings() / "at.wav"));
        EXPECT_FALSE(fs::exists(store.recordings() / "past.wav"));
        store.db().exec("DELETE FROM transcription_history");
        fs::remove(store.recordings() / "at.wav");
    }
}

TEST_F(HistorySave, PreserveLimitKeepsTheNewestUnsavedEntries) {
    std::vector<std::int64_t> rows;
    for (int i = 0; i < 5; ++i) {
        const std::string name = fmt::format("r{}.wav", i);
        store.write_recording(name);
        rows.push_back(store.insert_row(name, kNow - 100 + i));
    }
    const auto saved_old = store.insert_row("saved.wav", kNow - 1000, "text", true);
    retention(RecordingRetentionPeriod::PreserveLimit, 3);
    ASSERT_TRUE(store.manager().cleanup_old_entries());
    EXPECT_EQ(ids(store), (std::vector<std::int64_t>{rows[2], rows[3], rows[4], saved_old}));
    EXPECT_FALSE(fs::exists(store.recordings() / "r0.wav"));
    EXPECT_FALSE(fs::exists(store.recordings() / "r1.wav"));
    EXPECT_TRUE(fs::exists(store.recordings() / "r2.wav"));
}

// A retention step is one transaction: a row that cannot be deleted keeps every row of the step
// and every recording (the recordings go only after the commit).
TEST_F(HistorySave, ARetentionPassThatFailsDeletesNothing) {
    std::vector<std::int64_t> rows;
    for (int i = 0; i < 6; ++i) {
        const std::string name = fmt::format("r{}.wav", i);
        store.write_recording(name);
        rows.push_back(store.insert_row(name, kNow - 100 + i));
    }
    // The surplus r3..r0 goes newest first, and r2 refuses to go: r3 comes before it in the pass.
    store.db().exec(fmt::format("CREATE TRIGGER keep BEFORE DELETE ON transcription_history WHEN old.id = {} "
                                "BEGIN SELECT RAISE(ABORT, 'kept'); END",
                                rows[2]));
    retention(RecordingRetentionPeriod::PreserveLimit, 2);
    auto cleaned = store.manager().cleanup_old_entries();
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), "kept");
    EXPECT_EQ(ids(store), rows);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(store.recordings() / fmt::format("r{}.wav", i))) << i;
}

// A pass over a large history holds the database a step at a time: stopped where it removes its
// first recordings (its first step has committed), the rows of its later steps are still there,
// the history reads, and a dictation that ends then is saved and keeps its row.
TEST_F(HistorySave, ALongRetentionPassLeavesTheHistoryUsable) {
    constexpr int kRows = 25000; // two and a half steps
    {
        auto db = store.db();
        db.exec("BEGIN");
        SQLite::Statement insert(db, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                                     "VALUES (?1, ?2, 'title', 'text')");
        for (int i = 0; i < kRows; ++i) {
            insert.reset();
            insert.bind(1, fmt::format("r{}.wav", i));
            insert.bind(2, kNow - kRows + i);
            insert.exec();
        }
        db.exec("COMMIT");
    }
    for (int i = 0; i < kRows; ++i) store.write_recording(fmt::format("r{}.wav", i));
    retention(RecordingRetentionPeriod::PreserveLimit, 10);

    test_support::LogGate gate("Deleted old WAV file: ");
    auto pass = std::async(std::launch::async, [&] { return store.manager().cleanup_old_entries(); });
    ASSERT_TRUE(test_support::wait_until(
        [&] { return gate.held() || pass.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60)));
    ASSERT_TRUE(gate.held()) << "the pass ended without removing a recording";

    EXPECT_GT(ids(store).size(), std::size_t(kRows / 2)) << "the pass deleted its rows before its first recordings";
    auto page = store.manager().get_history_entries(std::nullopt, 5);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->entries.size(), 5u);
    auto saved = store.manager().save_entry("ended-now.wav", "said while the pass ran", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();

    gate.release();
    auto done = pass.get();
    ASSERT_TRUE(done) << done.error();
    const auto left = ids(store);
    ASSERT_EQ(left.size(), 10u);
    EXPECT_EQ(left.back(), saved->id) << "the new dictation keeps its row";
    EXPECT_FALSE(fs::exists(store.recordings() / "r0.wav"));
    EXPECT_FALSE(fs::exists(store.recordings() / fmt::format("r{}.wav", kRows - 10)));
    EXPECT_TRUE(fs::exists(store.recordings() / fmt::format("r{}.wav", kRows - 9)));
}

TEST_F(HistorySave, ALimitOfZeroRemovesTheNewEntryAndSendsNoAdded) {
    retention(RecordingRetentionPeriod::PreserveLimit, 0);
    store.write_recording("corvane-2.wav");
    auto saved = store.manager().save_entry("corvane-2.wav", "hello", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->transcription_text, "hello");
    EXPECT_TRUE(ids(store).empty());
    EXPECT_FALSE(fs::exists(store.recordings() / "corvane-2.wav"));
    EXPECT_TRUE(store.events->named("history-update-payload").empty());
}

TEST_F(HistorySave, ARetentionFailureIsReturnedAndTheNewRowStaysWithoutAnEvent) {
    retention(RecordingRetentionPeriod::PreserveLimit, 0);
    store.insert_row("old.wav", kNow - 5);
    store.db().exec("CREATE TRIGGER keep BEFORE DELETE ON transcription_history BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto saved = store.manager().save_entry("new.wav", "text", false, std::nullopt, std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "kept");
    EXPECT_EQ(ids(store).size(), 2u);
    EXPECT_TRUE(store.events->named("history-update-payload").empty());
}

} // namespace
