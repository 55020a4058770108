// The usage writer on a temporary usage.db: what records add up to, which day they count for, the
// prune boundary, stores it refuses, and records that fail as a whole.
#include "common/log.h"
#include "common/thread_name.h"
#include "support/log_capture.h"
#include "usage_harness.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <pthread.h>

#include <algorithm>
#include <map>

namespace {
using namespace usage_test;
using common::log::Level;

struct DayRow {
    std::int64_t words, dictations, phrases;
    bool operator==(const DayRow&) const = default;
};
struct PhraseRow {
    std::int64_t count, last;
    bool operator==(const PhraseRow&) const = default;
};

std::map<std::string, DayRow> days(const SQLite::Database& db) {
    SQLite::Statement rows(db, "SELECT date, words_dictated, dictations, phrases_inserted FROM usage_daily");
    std::map<std::string, DayRow> out;
    while (rows.executeStep())
        out[rows.getColumn(0).getString()] = {rows.getColumn(1).getInt64(), rows.getColumn(2).getInt64(),
                                              rows.getColumn(3).getInt64()};
    return out;
}

std::map<std::int64_t, PhraseRow> phrases(const SQLite::Database& db) {
    SQLite::Statement rows(db, "SELECT phrase_id, inserted_count, last_inserted_at FROM phrase_usage");
    std::map<std::int64_t, PhraseRow> out;
    while (rows.executeStep())
        out[rows.getColumn(0).getInt64()] = {rows.getColumn(1).getInt64(), rows.getColumn(2).getInt64()};
    return out;
}

void put_day(SQLite::Database& db, const std::string& date, std::int64_t words) {
    db.exec(fmt::format("INSERT INTO usage_daily (date, words_dictated, dictations) VALUES ('{}', {}, 1)", date, words));
}

corvane::LocalDate noon_day() { return corvane::local_date(corvane::LocalDateTime{at(kNoon), seconds(0)}); }

// Stores a count on each of the `count` days up to `last` into the harness's (stopped) store;
// answers the days, oldest first.
std::vector<std::string> store_days_up_to(UsageHarness& h, corvane::LocalDate last, int count) {
    std::vector<std::string> stored;
    for (int d = count - 1; d >= 0; --d) stored.push_back(corvane::format_date(last - std::chrono::days(d)));
    h.start();
    h.stop();
    auto db = h.db();
    SQLite::Transaction all(db);
    for (const auto& d : stored) put_day(db, d, 1);
    all.commit();
    return stored;
}

// How many of `stored` the store's rows still hold.
std::size_t kept_of(const std::map<std::string, DayRow>& rows, const std::vector<std::string>& stored) {
    return std::count_if(stored.begin(), stored.end(), [&](const std::string& d) { return rows.contains(d); });
}

TEST(UsageWriter, RecordsAddUpPerDayAndPerPhrase) {
    UsageHarness h;
    auto& usage = h.start();
    usage.record(h.when(kNoon), 5'000'000'000ull, {});        // capped at 2^32 - 1
    usage.record(h.when(kNoon + 10), 3, {7, 7});               // an id listed twice counts twice
    usage.record(h.when(kNoon + 20), 0, {9});                  // the typed expander: a phrase, no words
    usage.record(h.when(kNoon - 50), 2, {7});                  // older instant: count grows, time stays
    usage.record(h.when(kNoon + 30), 0, {});                   // nothing to count
    usage.set_enabled(false);
    usage.record(h.when(kNoon + 40), 100, {9});                // counting switched off
    h.drain();
    EXPECT_EQ(h.changes.load(), 4) << "one event per stored record";
    h.stop();
    auto db = h.db();
    EXPECT_EQ(days(db), (std::map<std::string, DayRow>{{"2025-06-15", {4294967295 + 3 + 2, 3, 4}}}));
    EXPECT_EQ(phrases(db), (std::map<std::int64_t, PhraseRow>{{7, {3, kNoon + 10}}, {9, {1, kNoon + 20}}}));
}

TEST(UsageWriter, ARecordCountsOnTheDayOfItsOwnOffset) {
    UsageHarness h;
    auto& usage = h.start();
    // 12:00 UTC is already the next day fourteen hours east, and still the same day ten hours west.
    usage.record(h.when(kNoon, hours(14)), 1, {});
    usage.record(h.when(kNoon, hours(-10)), 2, {});
    h.drain();
    h.stop();
    auto db = h.db();
    EXPECT_EQ(days(db), (std::map<std::string, DayRow>{{"2025-06-15", {2, 1, 0}}, {"2025-06-16", {1, 1, 0}}}));
}

TEST(UsageWriter, PrunesBeforeFourHundredDaysOnlyWhenADayBegins) {
    UsageHarness h;
    h.start();
    h.stop();
    {
        auto db = h.db();
        // Counted every day from 2024-05-10 up to today: no stored day stands apart from the others
        // and the clock has not jumped past them.
        SQLite::Transaction all(db);
        for (auto d = *corvane::parse_date("2024-05-10"); d <= noon_day(); d += std::chrono::days(1))
            put_day(db, corvane::format_date(d), 1);
        all.commit();
    }
    auto first_day = [&] { return corvane::request_usage_summary(*h.counter, 1).value().first_recorded_day; };
    // Late in the evening of 2025-06-15: the start prunes before 2024-05-11 (that day stays).
    h.clock->set_system_now(at(kNoon + 11 * 3600 + 3590));
    auto& usage = h.start();
    EXPECT_EQ(first_day(), "2024-05-11");
    // A dictation of 23:59:59 handled after midnight counts for the 15th and prunes nothing.
    h.clock->advance(seconds(15));
    usage.record(h.when(kNoon + 11 * 3600 + 3599), 1, {});
    EXPECT_EQ(first_day(), "2024-05-11");
    // The first record of the 16th prunes before 2024-05-12.
    usage.record(h.when(kNoon + 86400), 1, {});
    EXPECT_EQ(first_day(), "2024-05-12");
    h.stop();
    EXPECT_EQ(days(h.db()).size(), 401u) << "2024-05-12 up to the 16th";
}

TEST(UsageWriter, ARecordStampedFarAheadPrunesNothingInsideTheWindow) {
    UsageHarness h;
    h.start();
    h.stop();
    {
        auto db = h.db();
        put_day(db, "2024-05-12", 1); // today - 399: the first day of the longest window
        put_day(db, "2025-06-15", 1);
    }
    auto& usage = h.start();
    usage.record(h.when(kNoon + 1000ll * 86400), 1, {});
    h.drain();
    h.stop();
    const auto left = days(h.db());
    EXPECT_TRUE(left.contains("2024-05-12"));
    EXPECT_TRUE(left.contains("2025-06-15"));
    EXPECT_EQ(left.size(), 3u);
}

// A start with the clock years ahead, and the records it then stamps, delete no stored day: the
// prune counts back from the newest stored day and says so.
TEST(UsageWriter, AClockSetYearsAheadDeletesNoStoredHistory) {
    UsageHarness h;
    h.start();
    h.stop();
    const std::vector<std::string> stored = {"2024-06-20", "2025-01-01", "2025-06-14", "2025-06-15"};
    for (const int years : {1, 2}) {
        SCOPED_TRACE(years);
        {
            auto db = h.db();
            db.exec("DELETE FROM usage_daily");
            for (const auto& d : stored) put_day(db, d, 1);
        }
        const std::int64_t ahead = kNoon + years * 365ll * 86400;
        h.clock->set_system_now(at(ahead));
        test_support::LogCapture logs;
        auto& usage = h.start();
        usage.record(h.when(ahead), 1, {});
        h.drain();
        h.stop();
        const auto left = days(h.db());
        for (const auto& d : stored) EXPECT_TRUE(left.contains(d)) << d;
        const auto infos = logs.messages(Level::Info, "corvane::managers::usage");
        ASSERT_FALSE(infos.empty());
        EXPECT_NE(infos[0].find("after the newest stored counts (2025-06-15)"), std::string::npos) << infos[0];
    }
}

// 400 days counted up to today; the clock jumps ahead by any number of days and stays there for a
// start, a dictation (its day stands apart from the stored ones) and a second start (with a
// dictation on the next day in the cases that say so), then comes back for a start and a
// dictation: every day counted before the jump is still there, the days counted while it was
// ahead too.
TEST(UsageWriter, AClockThatJumpsAheadAndComesBackLosesNoDay) {
    struct Jump {
        int ahead_days;
        bool next_day_ahead; // the second start is a day later and counts a dictation
    };
    const Jump jumps[] = {{1, false},   {30, false},  {200, false}, {365, false}, {399, false},
                          {401, false}, {730, false}, {401, true},  {730, true}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE(fmt::format("{} days ahead{}", jump.ahead_days, jump.next_day_ahead ? ", and the next day" : ""));
        UsageHarness h;
        const auto counted = store_days_up_to(h, noon_day(), 400);
        const std::int64_t ahead = kNoon + jump.ahead_days * 86400ll;
        h.clock->set_system_now(at(ahead));
        h.start().record(h.when(ahead), 1, {});
        h.drain();
        const std::int64_t second = ahead + (jump.next_day_ahead ? 86400 : 3600);
        h.clock->set_system_now(at(second));
        auto& again = h.start();
        if (jump.next_day_ahead) again.record(h.when(second), 1, {});
        h.drain();
        h.clock->set_system_now(at(kNoon + 3600));
        h.start().record(h.when(kNoon + 3600), 1, {});
        h.drain();
        h.stop();
        const auto left = days(h.db());
        EXPECT_EQ(kept_of(left, counted), counted.size()) << "days counted before the jump";
        EXPECT_EQ(left.size(), counted.size() + (jump.next_day_ahead ? 2 : 1)) << "and the days counted while ahead";
        EXPECT_TRUE(left.contains(corvane::format_date(noon_day() + std::chrono::days(jump.ahead_days))));
        EXPECT_EQ(left.at(counted.back()).words, 2) << "today's own count goes on";
    }
}

// The days after a real break are confirmed once they are as long as the break: then the days
// from before it that are older than the window go. Until then the prune counts back from the day
// before the break.
TEST(UsageWriter, DaysAfterABreakAsLongAsTheBreakConfirmIt) {
    UsageHarness h;
    const corvane::LocalDate today = noon_day();
    // 400 days up to 30 days ago, then a break of 29 days without counts.
    const std::string oldest = store_days_up_to(h, today - std::chrono::days(30), 400).front();
    auto first_day = [&] { return corvane::request_usage_summary(*h.counter, 1).value().first_recorded_day; };
    // A dictation every day from today on: until the days after the break span 30 days, the prune
    // counts back from the day before the break.
    auto& usage = h.start();
    for (int k = 0; k <= 30; ++k) {
        SCOPED_TRACE(k);
        h.clock->set_system_now(at(kNoon + k * 86400ll));
        usage.record(h.when(kNoon + k * 86400ll), 1, {});
        EXPECT_EQ(first_day(), oldest);
    }
    // The next day's prune counts back from that day.
    h.clock->set_system_now(at(kNoon + 31 * 86400ll));
    usage.record(h.when(kNoon + 31 * 86400ll), 1, {});
    EXPECT_EQ(first_day(), corvane::format_date(today + std::chrono::days(31) - std::chrono::days(400)));
}

TEST(UsageWriter, AFailingStatementRollsTheWholeRecordBack) {
    UsageHarness h;
    h.start().record(h.when(kNoon), 5, {1});
    h.drain();
    h.stop();
    h.db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON phrase_usage BEGIN SELECT RAISE(ABORT, 'refused'); END");
    test_support::LogCapture logs;
    h.changes = 0;
    auto& usage = h.start();
    usage.record(h.when(kNoon + 5), 7, {1});
    h.drain();
    EXPECT_EQ(h.changes.load(), 0);
    h.stop();
    auto db = h.db();
    EXPECT_EQ(days(db).at("2025-06-15"), (DayRow{5, 1, 1}));
    EXPECT_EQ(phrases(db).at(1), (PhraseRow{1, kNoon}));
    const auto warnings = logs.messages(Level::Warn, "corvane::managers::usage");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Usage counter: could not save counts: refused");
}

TEST(UsageWriter, ASecondStartKeepsCountingSince) {
    UsageHarness h;
    h.start();
    h.stop();
    h.clock->advance(hours(24 * 3));
    h.start();
    h.drain();
    h.stop();
    EXPECT_EQ(h.db().execAndGet("SELECT value FROM usage_meta WHERE key = 'counting_since'").getString(), "2025-06-15");
}

struct Unavailable {
    std::string name;
    std::function<void(UsageHarness&, corvane::UsageEnv&)> arrange;
    std::string warning;
};
void PrintTo(const Unavailable& c, std::ostream* os) { *os << c.name; }


class UsageUnavailable : public ::testing::TestWithParam<Unavailable> {};

TEST_P(UsageUnavailable, RecordsVanishAndEveryQueryAnswersNotAvailable) {
    UsageHarness h;
    auto env = h.env();
    GetParam().arrange(h, env);
    test_support::LogCapture logs;
    auto& usage = h.start(std::move(env), true);
    usage.record(h.when(kNoon), 3, {1});
    auto error_of = [](const auto& answer) { return answer ? std::string() : answer.error(); };
    EXPECT_EQ(error_of(corvane::request_usage_summary(usage, 7)), corvane::kUsageUnavailable);
    EXPECT_EQ(error_of(corvane::request_phrase_usage(usage)), corvane::kUsageUnavailable);
    EXPECT_EQ(error_of(corvane::request_usage_reset(usage)), corvane::kUsageUnavailable);
    EXPECT_EQ(h.changes.load(), 0);
    const auto warnings = logs.messages(Level::Warn, "corvane::managers::usage");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(GetParam().warning)) << warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UsageUnavailable,
    ::testing::Values(
        Unavailable{"NewerStore",
                    [](UsageHarness& h, corvane::UsageEnv&) {
                        SQLite::Database db(h.db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                        db.exec("PRAGMA user_version = 2");
                    },
                    "Usage counter unavailable (could not open the store): "},
        Unavailable{"NoDataFolder", [](UsageHarness&, corvane::UsageEnv& env) { env.db_path.reset(); },
                    "Usage counter unavailable (could not open the store): no app data directory"},
        Unavailable{"NoThread",
                    [](UsageHarness&, corvane::UsageEnv& env) {
                        env.start_thread = [](std::function<void()>) { return common::err("Resource temporarily unavailable"); };
                    },
                    "Usage counter unavailable (could not start its thread): Resource temporarily unavailable"}),
    [](const auto& info) { return info.param.name; });

TEST(UsageWriter, RunsOnANamedThreadWithATwoMebibyteStack) {
    UsageHarness h;
    auto env = h.env();
    env.start_thread = nullptr; // the program's own detached thread
    auto counter = corvane::UsageCounter::start(std::move(env), true);
    auto seen = std::make_shared<std::promise<std::pair<std::string, std::size_t>>>();
    auto answer = seen->get_future();
    ASSERT_TRUE(counter->send(corvane::UsageJob([seen](SQLite::Database*) {
        pthread_attr_t attr;
        std::size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        seen->set_value({common::current_thread_name(), stack});
    })));
    ASSERT_EQ(answer.wait_for(seconds(30)), std::future_status::ready);
    const auto [name, stack] = answer.get();
    EXPECT_EQ(name, "corvane-usage");
    EXPECT_EQ(stack, corvane::kUsageWriterStackBytes);
}

} // namespace
