#include "common/words.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <string>

static void BM_collapse_words(benchmark::State& state) {
    std::string words;
    for (auto _ : state) {
        words = corvane::collapse_words("  Next-Field!  please   GO  ");
        benchmark::DoNotOptimize(words);
    }
    if (words != "next field please go") bench_support::wrong_result(state, "the words collapse to \"" + words + "\"");
}
BENCHMARK(BM_collapse_words);

VEMTRA_BENCHMARK_MAIN();
