#include "common/words.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

static void BM_collapse_words(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(corvane::collapse_words("  Next-Field!  please   GO  "));
}
BENCHMARK(BM_collapse_words);

VEMTRA_BENCHMARK_MAIN();
