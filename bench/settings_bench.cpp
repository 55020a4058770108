// The settings store: reading the record as every key press does, the first read after a write,
// get_settings while changes are saved on a slow disk, and one change of a store near its largest
// size. A run on its own uses a disk that takes 150 ms per sync and a store of 60 MiB; a smoke run (a
// minimum time below 10 ms) a 5 ms disk and a store of 1 MiB.
#include "settings/settings.h"
#include "support/paths.h"
#include "support/bench_runs.h"
#include "support/process_memory.h"
#include "support/slow_disk.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using corvane::AppSettings;
using Clock = std::chrono::steady_clock;

bool g_smoke = false;

// get_settings on the in-memory store, as every key press does: no file access, no parsing.
void BM_get_settings(benchmark::State& state) {
    test_support::TempDir dir;
    corvane::open_settings_store(dir.path(), {nullptr, std::chrono::milliseconds(100), dir / "keys" / "settings.key"});
    corvane::update_settings([](AppSettings& s) { s.custom_words = {"alpha", "beta", "gamma"}; });
    for (auto _ : state) {
        AppSettings s = corvane::get_settings();
        benchmark::DoNotOptimize(s.push_to_talk);
    }
    corvane::close_settings_store();
}
BENCHMARK(BM_get_settings);

// The first read after a write: the stored value is read into a record again and migrated.
void BM_get_settings_after_write(benchmark::State& state) {
    test_support::TempDir dir;
    corvane::SettingsStore store(dir / "settings_store.json",
                                 {nullptr, std::chrono::milliseconds(100), dir / "keys" / "settings.key"});
    AppSettings s = store.get_settings();
    for (auto _ : state) {
        store.write_settings(s);
        benchmark::DoNotOptimize(store.get_settings());
    }
}
BENCHMARK(BM_get_settings_after_write);

// get_settings on one thread while another saves a change after another (save_settings, as the
// settings page's switches do) on a disk whose every sync takes state.range(0) ms: the time of each
// read, its longest, and how many saves ran meanwhile.
void BM_get_settings_beside_slow_saves(benchmark::State& state) {
    test_support::TempDir dir;
    auto disk = std::make_shared<test_support::SlowDisk>(std::chrono::milliseconds(state.range(0)));
    corvane::SettingsStoreOptions options;
    options.key_file = dir / "keys" / "settings.key";
    options.files = disk;
    corvane::SettingsStore store(dir / "settings_store.json", options);
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::string failure; // the saver's, read after it has ended
    std::thread saver([&] {
        for (bool on = false; !stop.load(); on = !on) {
            if (auto saved = store.save_settings([on](AppSettings& s) { s.push_to_talk = on; }); !saved) {
                failure = saved.error();
                return;
            }
            ++saves;
        }
    });
    double longest_us = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        AppSettings s = store.get_settings();
        const auto us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(s.push_to_talk);
        longest_us = std::max(longest_us, us);
    }
    stop = true;
    saver.join();
    if (!failure.empty()) bench_support::wrong_result(state, "a save failed: " + failure);
    state.counters["longest_read_us"] = longest_us;
    state.counters["saves_meanwhile"] = saves.load();
}

// One change (save_settings) of a store whose custom words make it state.range(0) MiB: its time and
// the memory it adds at its peak.
void BM_save_large_store(benchmark::State& state) {
    test_support::TempDir dir;
    corvane::SettingsStore store(dir / "settings_store.json",
                                 {nullptr, std::chrono::milliseconds(100), dir / "keys" / "settings.key"});
    // A word takes 72 bytes in the file: 60 letters, the quotes, the comma, the line break and the
    // indent.
    const std::size_t words = static_cast<std::size_t>(state.range(0)) * 1024 * 1024 / 72;
    if (auto filled = store.save_settings([&](AppSettings& s) { s.custom_words.assign(words, std::string(60, 'w')); }); !filled) {
        state.SkipWithError(filled.error().c_str());
        return;
    }
    long added_kib = 0;
    bool on = false;
    for (auto _ : state) {
        test_support::restart_peak_memory();
        const long before = test_support::resident_kib();
        on = !on;
        if (auto saved = store.save_settings([on](AppSettings& s) { s.push_to_talk = on; }); !saved)
            state.SkipWithError(saved.error().c_str());
        added_kib = std::max(added_kib, test_support::peak_resident_kib() - before);
    }
    state.counters["peak_added_MiB"] = double(added_kib) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    g_smoke = bench_support::smoke_run(argc, argv);
    benchmark::RegisterBenchmark("BM_get_settings_beside_slow_saves", BM_get_settings_beside_slow_saves)
        ->Arg(g_smoke ? 5 : 150)
        ->MinTime(g_smoke ? 0.05 : 3.0)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_save_large_store", BM_save_large_store)
        ->Arg(g_smoke ? 1 : 60)
        ->Iterations(g_smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
    return bench_support::main(argc, argv);
}
