#include "settings/settings.h"
#include "support/paths.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

namespace {

using corvane::AppSettings;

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

} // namespace

VEMTRA_BENCHMARK_MAIN();
