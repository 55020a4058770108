// The usage commands: the summary window, the phrase order, the reset, the switch, and a writer
// that does not answer in time.
#include "commands/usage.h"
#include "support/wait.h"
#include "usage_harness.h"

#include <SQLiteCpp/Statement.h>

#include <future>

namespace {
using namespace usage_test;

struct WindowCase {
    std::uint32_t days;
    std::string window_start;
    std::size_t entries;
};

class UsageQueries : public ::testing::Test {
protected:
    // Rows written while the writer is stopped, then a fresh start.
    void with_rows(const std::string& sql) {
        h.start();
        h.stop();
        h.db().exec(sql);
        h.start();
    }
    UsageHarness h;
};

TEST_F(UsageQueries, TheWindowIsClampedToOneToFourHundredDaysEndingToday) {
    auto& usage = h.start();
    for (const auto& c : {WindowCase{0, "2025-06-15", 1}, WindowCase{1, "2025-06-15", 1}, WindowCase{7, "2025-06-09", 7},
                          WindowCase{400, "2024-05-12", 400}, WindowCase{1000, "2024-05-12", 400}}) {
        auto s = corvane::request_usage_summary(usage, c.days);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->today, "2025-06-15");
        EXPECT_EQ(s->window_start, c.window_start) << c.days;
        ASSERT_EQ(s->days.size(), c.entries) << c.days;
        EXPECT_EQ(s->days.front().date, c.window_start);
        EXPECT_EQ(s->days.back().date, "2025-06-15");
    }
}

TEST_F(UsageQueries, TheSummaryListsEveryDayAndSumsTheWindowOnly) {
    with_rows("INSERT INTO usage_daily VALUES ('2025-06-01', 100, 9, 9);" // before the window
              "INSERT INTO usage_daily VALUES ('2025-06-13', 10, 2, 1);"
              "INSERT INTO usage_daily VALUES ('2025-06-15', 5, 1, 3);"
              "INSERT INTO usage_daily VALUES ('2025-06-20', 50, 5, 5);"); // after today
    auto s = corvane::request_usage_summary(*h.counter, 3);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(common::dump_compact(corvane::ipc::encode(*s)),
              R"({"enabled":true,"today":"2025-06-15","window_start":"2025-06-13","words_dictated":15,"dictations":3,)"
              R"("phrases_inserted":4,"days":[{"date":"2025-06-13","words_dictated":10,"dictations":2,"phrases_inserted":1},)"
              R"({"date":"2025-06-14","words_dictated":0,"dictations":0,"phrases_inserted":0},)"
              R"({"date":"2025-06-15","words_dictated":5,"dictations":1,"phrases_inserted":3}],)"
              R"("counting_since":"2025-06-01","first_recorded_day":"2025-06-01"})"); // counted before the stored start
}

TEST_F(UsageQueries, AnEmptyStoreWithoutItsStartDateReportsToday) {
    // Every start writes the date again when it is missing: it goes while the writer runs.
    auto& usage = h.start();
    ASSERT_TRUE(usage.send(corvane::UsageJob([](SQLite::Database* db) { db->exec("DELETE FROM usage_meta"); })));
    h.drain();
    h.clock->advance(hours(24));
    auto s = corvane::request_usage_summary(*h.counter, 2);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->counting_since, "2025-06-16");
    EXPECT_EQ(s->first_recorded_day, std::nullopt);
    EXPECT_EQ(s->words_dictated + s->dictations + s->phrases_inserted, 0);
    EXPECT_EQ(corvane::ipc::encode(*s)["first_recorded_day"], nullptr);
}

// A store made while the clock was a month ahead: once the clock is right, counting is said to run
// since today, then since the first day counted, never since a day to come; the stored start and
// the counts stamped ahead are kept as they are.
TEST_F(UsageQueries, AStartStampedByAClockThatWasAheadIsNeverADayToCome) {
    h.clock->set_system_now(at(kNoon + 30 * 86400)); // 2025-07-15
    auto& usage = h.start();
    usage.record(h.when(kNoon + 30 * 86400), 7, {});
    h.drain();
    h.clock->set_system_now(at(kNoon)); // the clock put right: 2025-06-15
    const auto since = [&] {
        auto s = corvane::request_usage_summary(usage, 7);
        EXPECT_TRUE(s) << s.error();
        return s ? s->counting_since : std::string();
    };
    EXPECT_EQ(since(), "2025-06-15");
    h.clock->advance(hours(24));
    usage.record(h.when(kNoon + 86400), 3, {});
    h.clock->advance(hours(24));
    EXPECT_EQ(since(), "2025-06-16") << "the first day counted, not today";
    h.clock->set_system_now(at(kNoon + 40 * 86400)); // past the start stamped ahead
    EXPECT_EQ(since(), "2025-06-16");
    auto s = corvane::request_usage_summary(usage, 400).value();
    EXPECT_EQ(s.words_dictated, 10) << "the counts stamped ahead are kept";
    h.stop();
    EXPECT_EQ(h.db().execAndGet("SELECT value FROM usage_meta WHERE key = 'counting_since'").getString(), "2025-07-15");
}

TEST_F(UsageQueries, PhrasesAreListedByCountThenLatestThenId) {
    with_rows("INSERT INTO phrase_usage VALUES (5, 2, 100);"
              "INSERT INTO phrase_usage VALUES (3, 2, 100);"
              "INSERT INTO phrase_usage VALUES (8, 2, 300);"
              "INSERT INTO phrase_usage VALUES (1, 9, 1);"
              "INSERT INTO phrase_usage VALUES (2, 1, 999);");
    auto list = corvane::request_phrase_usage(*h.counter);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::int64_t> order;
    for (const auto& row : *list) order.push_back(row.phrase_id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{1, 8, 3, 5, 2}));
    EXPECT_EQ(common::dump_compact(corvane::ipc::encode((*list)[0])),
              R"({"phrase_id":1,"inserted_count":9,"last_inserted_at":1})");
}

TEST_F(UsageQueries, ResetClearsEverythingAndStartsCountingToday) {
    auto& usage = h.start();
    usage.record(h.when(kNoon), 4, {1, 2});
    h.drain();
    h.clock->advance(hours(48));
    h.changes = 0;
    ASSERT_TRUE(corvane::commands::reset_usage_stats(corvane::ipc::State<corvane::UsageCounter>(h.counter)));
    EXPECT_EQ(h.changes.load(), 1);
    EXPECT_TRUE(corvane::request_phrase_usage(usage).value().empty());
    auto s = corvane::request_usage_summary(usage, 30).value();
    EXPECT_EQ(s.first_recorded_day, std::nullopt);
    EXPECT_EQ(s.counting_since, "2025-06-17");
}

TEST_F(UsageQueries, WithCountingOffTheSummaryStillAnswers) {
    auto& usage = h.start(false);
    usage.record(h.when(kNoon), 4, {});
    auto s = corvane::request_usage_summary(usage, 1);
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE(s->enabled);
    EXPECT_EQ(s->words_dictated, 0);
    usage.set_enabled(true);
    EXPECT_TRUE(corvane::request_usage_summary(usage, 1).value().enabled);
}

TEST_F(UsageQueries, AResetThatTimesOutIsNeverAppliedLater) {
    auto& usage = h.start();
    usage.record(h.when(kNoon), 4, {1});
    // Hold the writer inside an earlier job.
    std::promise<void> release;
    auto held = release.get_future().share();
    std::promise<void> holding;
    ASSERT_TRUE(usage.send(corvane::UsageJob([held, &holding](SQLite::Database*) {
        holding.set_value();
        held.wait();
    })));
    holding.get_future().wait();
    auto reset = std::async(std::launch::async, [&] { return corvane::commands::reset_usage_stats(corvane::ipc::State<corvane::UsageCounter>(h.counter)); });
    ASSERT_TRUE(test_support::wait_for_sleepers(*h.clock, 1));
    h.clock->advance(corvane::kUsageReplyLimit);
    auto answer = reset.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), corvane::kUsageNoAnswer);
    release.set_value();
    h.drain();
    auto phrases = corvane::request_phrase_usage(usage);
    ASSERT_TRUE(phrases) << phrases.error();
    EXPECT_EQ(phrases->size(), 1u) << "the counts are intact";
    EXPECT_EQ(corvane::request_usage_summary(usage, 1).value().words_dictated, 4);
}

} // namespace
