// The memory the program keeps while it waits for the next dictation, after long dictations: five
// dictations of 2 minutes of speech each, one after the other, through the whole stop path (the
// recording, its WAV file, the engine's run, the paste, the history row) on the dictation rig's
// fakes for the desktop and the microphone, with the real engine on a model of the size users run
// (the Parakeet V3 size of bench_parakeet_threads_bench, made on first use into the build folder).
// The allocator is set up as the program's start sets it (common::limit_allocator_arenas).
// After each dictation the program is left idle for 2 s, then its resident memory is read.
//
// Counters: idle_rss_1_mb, idle_rss_3_mb, idle_rss_5_mb, the resident memory after the first, third
// and fifth dictation; kept_3_mb and kept_5_mb, what the third and the fifth keep beyond the first;
// heap_free_5_mb, the memory the allocator holds free after the fifth (glibc's fordblks, all
// arenas); load1, the 1-minute load average at the end. A dictation whose text did not arrive, or
// whose history row is missing, fails the run.
//
// A smoke run (a minimum time below 10 ms) makes dictations of 2 s on the small Parakeet fixture.
#include "actions/transcribe_action.h"
#include "audio_toolkit/audio/wav_reader.h"
#include "common/free_memory.h"
#include "support/bench_figures.h"
#include "support/bench_runs.h"
#include "support/child_process.h"
#include "support/dictation_rig.h"
#include "support/paths.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

namespace fs = std::filesystem;
bool g_smoke = false;

// The full-size model, made by its generator when it is missing (as bench_parakeet_threads_bench does).
fs::path full_size_model() {
    const fs::path dir = test_support::fixtures_dir() / "parakeet_v3_size";
    if (fs::exists(dir / ".complete")) return dir;
    std::fprintf(stderr, "Making the model in %s ...\n", dir.c_str());
    test_support::TempDir logs;
    test_support::ChildProcess gen(
        {"/usr/bin/python3", (test_support::source_dir() / "tests/fixtures/gen/parakeet_full_size.py").string(), dir.string()}, {},
        logs.path());
    if (gen.wait(std::chrono::minutes(10)) != 0) {
        std::fprintf(stderr, "The model generator failed:\n%s\n", gen.err().c_str());
        std::exit(1);
    }
    return dir;
}

// The speech fixture repeated to the dictation's length.
std::vector<float> speech(std::size_t seconds) {
    auto fixture = corvane::audio_toolkit::read_wav_samples(test_support::fixtures_dir() / "speech_16k.wav");
    if (!fixture || fixture->empty()) return {};
    std::vector<float> s(seconds * 16000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = (*fixture)[i % fixture->size()];
    return s;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void BM_IdleMemoryAfterLongDictations(benchmark::State& state) {
    const std::size_t seconds = g_smoke ? 2 : 120;
    const int dictations = g_smoke ? 1 : 5;
    const auto sound = speech(seconds);
    if (sound.empty()) return state.SkipWithError("cannot read the speech fixture");
    for (auto _ : state) {
        test_support::DictationRigOptions options;
        options.engine_model = g_smoke ? test_support::fixtures_dir() / "parakeet" : full_size_model();
        test_support::DictationRig rig(options);
        std::vector<double> idle_mb;
        for (int n = 1; n <= dictations; ++n) {
            rig.desktop->set_control(rig.editor, "");
            corvane::transcribe_start(rig.app(), "transcribe");
            if (!rig.audio->is_recording()) return state.SkipWithError("no recording started");
            rig.audio_host->push_samples("builtin", sound);
            rig.audio_host->wait_delivered();
            corvane::transcribe_stop(rig.app(), "transcribe", false);
            bool ended = false; // the first dictation also waits for the model's load
            for (int wait = 0; wait < 15 && !ended; ++wait) ended = rig.wait_processing_finished();
            if (!ended) return state.SkipWithError("the dictation did not end");
            if (rig.desktop->text(rig.editor).empty()) return state.SkipWithError("wrong result: no text arrived");
            if (rig.rows().size() != std::size_t(n)) return state.SkipWithError("wrong result: the history row is missing");
            std::this_thread::sleep_for(std::chrono::seconds(2)); // idle
            idle_mb.push_back(mib(test_support::resident_kib()));
            const auto heap = mallinfo2();
            std::printf("after dictation %d: %.1f MB resident, %.1f MB in use on the heap, %.1f MB in blocks of their own\n", n,
                        idle_mb.back(), static_cast<double>(heap.uordblks) / 1048576.0, static_cast<double>(heap.hblkhd) / 1048576.0);
            std::fflush(stdout);
        }
        const auto at = [&](int n) { return idle_mb[std::min<std::size_t>(idle_mb.size(), std::size_t(n)) - 1]; };
        state.counters["idle_rss_1_mb"] = at(1);
        state.counters["idle_rss_3_mb"] = at(3);
        state.counters["idle_rss_5_mb"] = at(5);
        state.counters["kept_3_mb"] = at(3) - at(1);
        state.counters["kept_5_mb"] = at(5) - at(1);
        state.counters["heap_free_5_mb"] = static_cast<double>(mallinfo2().fordblks) / (1024.0 * 1024.0);
        state.counters["load1"] = bench_support::load_average_1m();
    }
}

} // namespace

int main(int argc, char** argv) {
    common::limit_allocator_arenas();
    g_smoke = bench_support::smoke_run(argc, argv);
    benchmark::RegisterBenchmark("BM_IdleMemoryAfterLongDictations", BM_IdleMemoryAfterLongDictations)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    const bool passed = bench_support::run_benchmarks();
    benchmark::Shutdown();
    return passed ? 0 : 1;
}
