// The cost of feeding log records to the main window's page. A worker thread logs 1,000 records
// at info level (debug mode on, the file target writing to a temporary folder) into a headless
// application whose main window exists; the time until the main loop has handed everything over
// is measured with the page feed off and on. The ratio is the feed's share of a log flood.
#include "logging.h"
#include "shell/window.h"
#include "support/headless_app.h"
#include "support/paths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;

void flood(benchmark::State& state, bool feed) {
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
    if (feed) logging::send_page_records_to(shell.app());
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread worker([] {
            for (int i = 0; i < kBatch; ++i) common::log::info("corvane_app_lib::bench", "record {} of the flood", i);
        });
        worker.join();
        shell.settle();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["page_events"] = double(shell.driver().events("main").size()) / double(state.iterations());
    logging::clear_webview_feed();
    common::log::install(nullptr, nullptr);
    logging::DEBUG_MODE = false;
    std::fclose(console);
}

void BM_LogFloodFeedOff(benchmark::State& state) { flood(state, false); }
BENCHMARK(BM_LogFloodFeedOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LogFloodFeedOn(benchmark::State& state) { flood(state, true); }
BENCHMARK(BM_LogFloodFeedOn)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
