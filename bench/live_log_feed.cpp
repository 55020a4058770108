// The cost of feeding log records to the main window's page. A worker thread logs 1,000 records
// at info level (debug mode on, the file target writing to a temporary folder) into a headless
// application whose main window exists; measured until the page has every record, with the page
// feed off, on as the program runs it (gathered at most every kPageLogInterval) and on with a
// hand-over every turn of the main loop. The time of the paced feed includes its wait; the
// counter cpu_ms (the process's CPU time per flood) is its cost.
#include "logging/logging.h"
#include "shell/window.h"
#include "support/headless_app.h"
#include "support/paths.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;

double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// `interval`: none, the feed is off; zero, every turn of the loop.
void flood(benchmark::State& state, std::optional<std::chrono::milliseconds> interval) {
    test_support::TempDir dir;
    std::FILE* console = std::tmpfile();
    if (!logging::install_targets(logging::ConsoleFilter::all_at(0), console, dir / "vemtra.log")) {
        state.SkipWithError("the log targets could not be installed");
        return;
    }
    logging::FILE_LOG_LEVEL = 3;
    logging::DEBUG_MODE = true;
    test_support::HeadlessApp shell([](shell::AppBuilder& b) {
        b.setup([](shell::App& app) -> common::Status {
            shell::WindowConfig c;
            c.label = "main";
            if (auto w = app.create_window(c); !w) return common::err(w.error());
            return {};
        });
    });
    if (interval) logging::send_page_records_to(shell.app(), *interval);
    double cpu = 0;
    std::size_t expected = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu0 = process_cpu_ms();
        std::thread worker([] {
            for (int i = 0; i < kBatch; ++i) common::log::info("corvane::bench", "record {} of the flood", i);
        });
        worker.join();
        if (interval) expected += kBatch;
        // The paced feed hands the last records over at the end of its interval: waited for without
        // asking the loop meanwhile, so that only the feed's own work counts.
        if (interval) std::this_thread::sleep_for(*interval + std::chrono::milliseconds(20));
        for (shell.settle(); shell.driver().events("main").size() < expected; shell.settle())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cpu += process_cpu_ms() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    state.counters["page_events"] = double(shell.driver().events("main").size()) / double(state.iterations());
    logging::clear_webview_feed();
    common::log::install(nullptr, nullptr);
    logging::DEBUG_MODE = false;
    std::fclose(console);
}

void BM_LogFloodFeedOff(benchmark::State& state) { flood(state, std::nullopt); }
BENCHMARK(BM_LogFloodFeedOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LogFloodFeedOn(benchmark::State& state) { flood(state, logging::kPageLogInterval); }
BENCHMARK(BM_LogFloodFeedOn)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LogFloodFeedOnEveryTurn(benchmark::State& state) { flood(state, std::chrono::milliseconds::zero()); }
BENCHMARK(BM_LogFloodFeedOnEveryTurn)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
