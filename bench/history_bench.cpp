// The history page, start-up and a retention pass on a large store, and what recording a dictation's usage costs
// the caller. Sizes of the look-up (25k / 100k / 400k rows) and of the large pass (2 M rows) are those
// of a run on its own; a smoke run (a minimum time below 10 ms) uses small stores.
#include "common/log.h"
#include "managers/history/history_manager.h"
#include "managers/usage/usage_counter.h"
#include "support/history_store.h"
#include "support/paths.h"
#include "support/bench_runs.h"
#include "support/process_memory.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {
namespace fs = std::filesystem;

constexpr int kEntries = 100'000;

// Only warnings and errors reach the output: every start-up logs its info lines.
const bool kQuietLogs = [] {
    common::log::install([](common::log::Level level, std::string_view) { return level <= common::log::Level::Warn; },
                         nullptr);
    return true;
}();
constexpr std::uint64_t kPage = 100;

corvane::HistoryEnv env_for(const fs::path& data) {
    corvane::HistoryEnv env;
    env.data_dir = data;
    env.settings = [] { return corvane::default_app_settings(); };
    return env;
}

// A manager on `data` whose retention keeps the newest 10 entries.
std::shared_ptr<corvane::HistoryManager> trimming_manager(const fs::path& data) {
    auto env = env_for(data);
    env.settings = [] {
        auto s = corvane::default_app_settings();
        s.recording_retention_period = corvane::RecordingRetentionPeriod::PreserveLimit;
        s.history_limit = 10;
        return s;
    };
    return corvane::HistoryManager::create(env).value();
}

// A data folder whose history.db holds `rows` entries (made once per size, kept for the run).
const fs::path& store_with(int rows) {
    static std::map<int, std::unique_ptr<test_support::TempDir>> made;
    auto& dir = made[rows];
    if (!dir) {
        dir = std::make_unique<test_support::TempDir>();
        if (!corvane::HistoryManager::create(env_for(dir->path()))) std::abort();
        if (rows > 0) test_support::seed_history(dir->path() / "history.db", rows);
    }
    return dir->path();
}

// The cursor that starts page n (1-based) of kPage entries, newest first.
std::optional<std::int64_t> cursor_of_page(std::int64_t page) {
    if (page == 1) return std::nullopt;
    return kEntries - (page - 1) * static_cast<std::int64_t>(kPage) + 1;
}

// get_history_entries as the history page calls it: its own connection, the page and one more row.
void BM_history_page(benchmark::State& state) {
    auto manager = corvane::HistoryManager::create(env_for(store_with(kEntries))).value();
    const auto cursor = cursor_of_page(state.range(0));
    for (auto _ : state) {
        auto page = manager->get_history_entries(cursor, kPage);
        if (!page || page->entries.size() != kPage) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_history_page)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

constexpr const char* kPageSelect =
    "SELECT id, file_name, timestamp, saved, title, transcription_text, post_processed_text, "
    "post_process_prompt, post_process_requested FROM transcription_history WHERE id < ?1 ORDER BY id DESC LIMIT ?2";

// Runs the page query on a prepared statement, reading every column.
void read_page(SQLite::Statement& stmt, std::int64_t cursor) {
    stmt.reset();
    stmt.bind(1, cursor);
    stmt.bind(2, static_cast<std::int64_t>(kPage + 1));
    std::size_t rows = 0;
    while (stmt.executeStep()) {
        for (int c = 0; c < 9; ++c) {
            std::string value = stmt.getColumn(c).getString();
            benchmark::DoNotOptimize(value);
        }
        ++rows;
    }
    benchmark::DoNotOptimize(rows);
}

std::int64_t bare_cursor(std::int64_t page) {
    return cursor_of_page(page).value_or(std::numeric_limits<std::int64_t>::max());
}

// Baseline: the same page from one prepared SELECT on a connection kept open.
void BM_bare_select_page(benchmark::State& state) {
    SQLite::Database db(store_with(kEntries) / "history.db", SQLite::OPEN_READONLY);
    SQLite::Statement stmt(db, kPageSelect);
    const auto cursor = bare_cursor(state.range(0));
    for (auto _ : state) read_page(stmt, cursor);
}
BENCHMARK(BM_bare_select_page)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same with a connection opened and the statement prepared for each page, as each history
// operation does: what the connection rule costs.
void BM_bare_select_page_own_connection(benchmark::State& state) {
    const fs::path db_path = store_with(kEntries) / "history.db";
    const auto cursor = bare_cursor(state.range(0));
    for (auto _ : state) {
        SQLite::Database db(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
        SQLite::Statement stmt(db, kPageSelect);
        read_page(stmt, cursor);
    }
}
BENCHMARK(BM_bare_select_page_own_connection)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Start-up of the store (folder check, open, bookkeeping probe, migration check) on an empty and
// on a large history.
void BM_history_startup(benchmark::State& state) {
    const fs::path& data = store_with(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto manager = corvane::HistoryManager::create(env_for(data));
        if (!manager) state.SkipWithError("start-up failed");
        benchmark::DoNotOptimize(manager);
    }
}
BENCHMARK(BM_history_startup)->Arg(0)->Arg(kEntries)->Unit(benchmark::kMicrosecond);

// Lowering the history limit on a large store: one retention pass trims kEntries unsaved entries
// to 10 (their recordings are absent, so each removal is only the row and a look for its file).
void BM_history_trim_to_limit(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        auto manager = trimming_manager(dir.path());
        test_support::seed_history(dir.path() / "history.db", kEntries);
        state.ResumeTiming();
        if (auto trimmed = manager->cleanup_old_entries(); !trimmed) state.SkipWithError(trimmed.error().c_str());
        state.PauseTiming();
        SQLite::Database db(dir.path() / "history.db", SQLite::OPEN_READONLY);
        if (db.execAndGet("SELECT COUNT(*) FROM transcription_history").getInt() != 10) state.SkipWithError("not trimmed to 10");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_history_trim_to_limit)->Iterations(3)->Unit(benchmark::kMillisecond);

// Finding a recording's row by its file name (get_audio_file_path, as the history page plays one)
// in a store of state.range(0) rows: the same time at every size.
void BM_recording_lookup(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    auto manager = corvane::HistoryManager::create(env_for(store_with(rows))).value();
    const std::string name = "corvane-" + std::to_string(1'700'000'000 + rows / 2) + ".wav";
    for (auto _ : state) {
        auto path = manager->get_audio_file_path(name);
        if (!path) state.SkipWithError(path.error().c_str());
        benchmark::DoNotOptimize(path);
    }
}

// What another user of the history meets while a pass runs: the history page reading a page and a
// dictation ending (a row saved), on connections of their own, each timed; ten of each a second,
// far more than a user makes.
struct Neighbour {
    std::atomic<bool> stop{false};
    double longest_read_ms = 0, longest_save_ms = 0;
    int reads = 0, saves = 0, failures = 0;

    void run(corvane::HistoryManager& history) {
        using clock = std::chrono::steady_clock;
        auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        while (!stop.load()) {
            auto t0 = clock::now();
            auto page = history.get_history_entries(std::nullopt, 20);
            auto t1 = clock::now();
            auto saved = history.save_entry("corvane-neighbour.wav", "said during the pass", false, std::nullopt, std::nullopt);
            auto t2 = clock::now();
            longest_read_ms = std::max(longest_read_ms, ms(t1 - t0));
            longest_save_ms = std::max(longest_save_ms, ms(t2 - t1));
            failures += (page ? 0 : 1) + (saved ? 0 : 1);
            ++reads;
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the user's pace
        }
    }
};

// A retention pass that trims state.range(0) unsaved entries to 10, while the page reads and
// dictations end beside it: the pass's time, the peak memory it adds, and the longest wait of the
// page's read and of a dictation's save (and how many of them failed).
void BM_retention_pass_beside_readers(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        auto manager = trimming_manager(dir.path());
        test_support::seed_history(dir.path() / "history.db", rows);
        // The neighbour's saves run no pass of their own: what it times is the wait for the database.
        auto neighbour_env = env_for(dir.path());
        neighbour_env.settings = [] {
            auto s = corvane::default_app_settings();
            s.recording_retention_period = corvane::RecordingRetentionPeriod::Never;
            return s;
        };
        auto neighbour_history = corvane::HistoryManager::create(neighbour_env).value();
        Neighbour neighbour;
        test_support::restart_peak_memory();
        const long rss_before = test_support::resident_kib();
        std::thread beside([&] { neighbour.run(*neighbour_history); });
        state.ResumeTiming();
        auto trimmed = manager->cleanup_old_entries();
        state.PauseTiming();
        neighbour.stop = true;
        beside.join();
        if (!trimmed) {
            state.SkipWithError(trimmed.error().c_str());
            break;
        }
        if (neighbour.failures != 0) {
            bench_support::wrong_result(state, std::to_string(neighbour.failures) + " reads or saves beside the pass failed");
            break;
        }
        state.counters["peak_added_MiB"] = double(test_support::peak_resident_kib() - rss_before) / 1024.0;
        state.counters["longest_read_ms"] = neighbour.longest_read_ms;
        state.counters["longest_save_ms"] = neighbour.longest_save_ms;
        state.counters["neighbour_ops"] = neighbour.reads + neighbour.saves;
        state.counters["neighbour_failures"] = neighbour.failures;
        state.ResumeTiming();
    }
}

// UsageCounter::record on the caller's thread while the writer stores records in the background
// (in a store held in memory, so the writer can still be busy when the program ends).
void BM_usage_record(benchmark::State& state) {
    corvane::UsageEnv env;
    env.db_path = ":memory:";
    auto counter = corvane::UsageCounter::start(std::move(env), true);
    const auto when = corvane::LocalDateTime::now(*common::real_clock());
    const std::vector<std::int64_t> phrases{3, 7};
    for (auto _ : state) counter->record(when, 12, phrases);
}
BENCHMARK(BM_usage_record)->Iterations(200'000);

} // namespace

int main(int argc, char** argv) {
    const bool smoke = bench_support::smoke_run(argc, argv);
    const std::vector<std::int64_t> lookup_rows = smoke ? std::vector<std::int64_t>{2'000} : std::vector<std::int64_t>{25'000, 100'000, 400'000};
    auto* lookup = benchmark::RegisterBenchmark("BM_recording_lookup", BM_recording_lookup)->Unit(benchmark::kMicrosecond);
    for (auto rows : lookup_rows) lookup->Arg(rows);
    benchmark::RegisterBenchmark("BM_retention_pass_beside_readers", BM_retention_pass_beside_readers)
        ->Arg(smoke ? 20'000 : 2'000'000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return bench_support::main(argc, argv);
}
