// Whole-run time of the Parakeet engine on a 10 s recording, at the size of the built-in Parakeet V3
// download (0.6B parameters, int8): a model with random weights that
// tests/fixtures/gen/parakeet_full_size.py makes on first use into the build folder
// (fixtures/parakeet_v3_size, about 650 MB; made again when the generator changes).
//
// One case per session set-up and machine state:
//   mode      ONNX Runtime's parallel execution mode or the sequential one (the engines' own);
//   spinning  the thread pools' idle workers spin before they sleep (the runtime's default), or not;
//   cores     quiet, or every core busy with a thread of plain arithmetic that the benchmark starts
//             itself (one per core the process may run on: under `taskset -c 0,1` two).
// Thread counts are the engine sessions' own (the runtime's on the whole machine, a thread per core
// of a narrower CPU set). A case loads the engine with its set-up, makes one run to warm it, and
// times whole runs of the engine's run step (preprocessor, encoder, decoder loop) on the speech
// fixture repeated to 10 s. Its time is the mean of the runs; median_ms is the median, words the
// words of the transcript (the decoder loop's work) and load1 the 1-minute load average when the
// case ends. At the end a table puts the medians side by side with the load averages.
//
// Run the binary on its own for the table (5 runs a case, a few minutes); VEMTRA_BENCH_RUNS
// changes the count. On a machine shared with other sessions, the quiet cases are quiet only when
// the run gets the machine: as root,
//   setsid sh -c 'echo -20 > /proc/self/autogroup; exec bench/bench_parakeet_threads_bench'
// A smaller machine is a slice of this one: `taskset -c 0-3 bench/bench_parakeet_threads_bench`
// runs every case, and the sessions' pools, on four cores.
// (the other sessions' work then weighs little; the load average still counts it). A smoke run (a
// minimum time below 10 ms) runs each case once on a one-layer model of the same structure and a
// 2 s recording.
#include "kestrune/onnx/parakeet/parakeet.h"
#include "kestrune/onnx/run_step.h"
#include "audio_toolkit/audio/wav_reader.h"
#include "common/cpus.h"
#include "common/log.h"
#include "common/thread_name.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const bool kQuietLogs = [] {
    common::log::install([](common::log::Level level, std::string_view) { return level <= common::log::Level::Warn; },
                         nullptr);
    return true;
}();

bool g_reduced = false; // a smoke run: the one-layer model and a 2 s recording
int g_runs = 5;

// ---- the model -----------------------------------------------------------------------------------

fs::path generator() { return test_support::source_dir() / "tests" / "fixtures" / "gen" / "parakeet_full_size.py"; }

// Whether the folder was made completely by the generator as it is now (or its helpers).
bool up_to_date(const fs::path& dir) {
    std::error_code ec;
    const auto made = fs::last_write_time(dir / ".complete", ec);
    if (ec) return false;
    const fs::path gen = generator().parent_path();
    for (const char* source : {"parakeet_full_size.py", "synth.py", "kestrune_models.py"})
        if (fs::last_write_time(gen / source, ec) > made || ec) return false;
    return true;
}

// The model folder, made first when it is missing or older than its generator.
fs::path model_dir() {
    const fs::path dir = test_support::fixtures_dir() / (g_reduced ? "parakeet_v3_size_reduced" : "parakeet_v3_size");
    if (up_to_date(dir)) return dir;
    std::fprintf(stderr, "Making the model in %s ...\n", dir.c_str());
    test_support::TempDir logs;
    std::vector<std::string> argv{"/usr/bin/python3", generator().string(), dir.string()};
    if (g_reduced) argv.emplace_back("--reduced");
    test_support::ChildProcess gen(argv, {}, logs.path());
    const auto code = gen.wait(std::chrono::minutes(10));
    if (code != 0 || !up_to_date(dir)) {
        std::fprintf(stderr, "The model generator failed:\n%s\n", gen.err().c_str());
        std::exit(1);
    }
    return dir;
}

// The speech fixture repeated to 10 s (2 s in a smoke run).
const std::vector<float>& recording() {
    static const std::vector<float> samples = [] {
        auto speech = corvane::audio_toolkit::read_wav_samples(test_support::fixtures_dir() / "speech_16k.wav");
        if (!speech || speech->empty()) {
            std::fprintf(stderr, "Cannot read the speech fixture\n");
            std::exit(1);
        }
        std::vector<float> s((g_reduced ? 2 : 10) * 16000);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = (*speech)[i % speech->size()];
        return s;
    }();
    return samples;
}

// ---- every core busy -----------------------------------------------------------------------------

// One thread of plain arithmetic per usable core, from construction until destruction.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = common::usable_cpus();
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this, i] {
                common::set_current_thread_name(fmt::format("bench-busy-{}", i));
                {
                    std::lock_guard lock(mutex_);
                    ++running_;
                }
                started_.notify_all();
                volatile double x = 1.0;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
            });
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return running_ == threads_.size(); });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable started_;
    std::size_t running_ = 0;
};

double load_average() {
    double avg[1] = {0};
    return getloadavg(avg, 1) == 1 ? avg[0] : -1;
}

// ---- the cases -----------------------------------------------------------------------------------

struct Case {
    bool parallel;
    bool spinning;
    bool busy;
    std::string name() const {
        return fmt::format("BM_ParakeetWholeRun/{}/spin_{}/{}", parallel ? "parallel" : "sequential", spinning ? "on" : "off",
                           busy ? "busy" : "quiet");
    }
};

struct Figures {
    double median_ms = 0;
    double load1 = 0;
};
std::vector<std::pair<Case, Figures>> g_results;

// The engine of the last set-up asked for: the cases of one set-up follow each other, so each model
// is loaded once and only one is in memory.
const kestrune::ParakeetEngine* engine_for(bool parallel, bool spinning, std::string& error) {
    static std::optional<kestrune::ParakeetEngine> engine;
    static std::pair<bool, bool> loaded_for;
    if (engine && loaded_for == std::pair{parallel, spinning}) return &*engine;
    engine.reset();
    auto setup = kestrune::SessionSetup::engine_defaults();
    setup.parallel_execution = parallel;
    setup.thread_pools_spin = spinning;
    auto loaded = kestrune::ParakeetEngine::load(model_dir(), setup);
    if (!loaded) {
        error = loaded.error().to_string();
        return nullptr;
    }
    engine = std::move(*loaded);
    loaded_for = {parallel, spinning};
    return &*engine;
}

void whole_run(benchmark::State& state, const Case& c) {
    std::string error;
    const auto* engine = engine_for(c.parallel, c.spinning, error);
    if (!engine) {
        state.SkipWithError(error.c_str());
        return;
    }
    const kestrune::RunRequest request{recording(), "en", false};
    std::optional<BusyCores> busy;
    if (c.busy) busy.emplace();
    auto first = kestrune::run_step(*engine, request); // warms the sessions
    if (!first) {
        state.SkipWithError(first.error().to_string().c_str());
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto text = kestrune::run_step(*engine, request);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1e3);
        if (!text) state.SkipWithError(text.error().to_string().c_str());
        benchmark::DoNotOptimize(text);
    }
    std::sort(ms.begin(), ms.end());
    Figures f{ms.empty() ? 0 : ms[ms.size() / 2], load_average()};
    std::istringstream words(*first);
    state.counters["median_ms"] = f.median_ms;
    state.counters["words"] = static_cast<double>(std::distance(std::istream_iterator<std::string>(words), {}));
    state.counters["load1"] = f.load1;
    g_results.emplace_back(c, f);
}

void print_table() {
    std::printf("\nParakeet V3 size%s, %zu s recording, %u cores: median whole run in ms of %d runs (1-minute load "
                "average at the end of the case)\n",
                g_reduced ? " (reduced: one layer, small widths)" : "", recording().size() / 16000, common::usable_cpus(), g_runs);
    std::printf("%-12s %-9s %24s %24s\n", "mode", "spinning", "quiet", "every core busy");
    for (bool parallel : {true, false})
        for (bool spinning : {true, false}) {
            std::string cells[2];
            for (const auto& [c, f] : g_results)
                if (c.parallel == parallel && c.spinning == spinning)
                    cells[c.busy] = fmt::format("{:.1f} (load {:.1f})", f.median_ms, f.load1);
            std::printf("%-12s %-9s %24s %24s\n", parallel ? "parallel" : "sequential", spinning ? "on" : "off",
                        cells[0].c_str(), cells[1].c_str());
        }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* env = std::getenv("VEMTRA_BENCH_RUNS")) g_runs = std::max(1, std::atoi(env));
    if (bench_support::smoke_run(argc, argv)) {
        g_reduced = true;
        g_runs = 1;
    }
    static std::vector<Case> cases;
    for (bool parallel : {true, false})
        for (bool spinning : {true, false})
            for (bool busy : {false, true}) cases.push_back({parallel, spinning, busy});
    for (const auto& c : cases)
        benchmark::RegisterBenchmark(c.name().c_str(), [&c](benchmark::State& state) { whole_run(state, c); })
            ->Iterations(g_runs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    const bool passed = bench_support::run_benchmarks();
    benchmark::Shutdown();
    print_table();
    return passed ? 0 : 1;
}
