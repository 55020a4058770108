// A benchmark program whose runs fail on purpose, for the check that a failed run fails the
// program: pick one with --benchmark_filter.
#include "support/bench_runs.h"

namespace {

void BM_Passes(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Passes);

void BM_StopsWithAnError(benchmark::State& state) {
    for (auto _ : state) {
        state.SkipWithError("the planted path broke");
        break;
    }
}
BENCHMARK(BM_StopsWithAnError);

// A wrong result found after the timed loop, as a benchmark checks what its runs delivered.
void BM_WrongResult(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
    bench_support::wrong_result(state, "the planted text arrived short");
}
BENCHMARK(BM_WrongResult);

} // namespace

VEMTRA_BENCHMARK_MAIN();
