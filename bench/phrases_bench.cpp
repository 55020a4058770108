// expand_phrases runs at every paste: a 60-word dictation with three triggers (a spoken alias, a
// dot key, a field command) against indexes of 0, 500, 1000, 2000 and 5000 phrases. The empty
// index is the baseline of the same run; the time should grow at most linearly with the phrases.
#include "phrases/phrase_expansion.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

namespace {

corvane::PhraseIndex index_of(int phrases) {
    std::vector<corvane::Phrase> list;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < phrases; ++i) {
        list.push_back({fmt::format("key{}", i), {fmt::format("insert item {}", i), fmt::format("template number {} please", i)},
                        fmt::format("Expansion {} with a [field] and some text.", i)});
        ids.push_back(i + 1);
    }
    if (phrases > 0) list[phrases / 2].aliases.push_back("insert signature");
    auto index = corvane::PhraseIndex::build(list, ids);
    index.set_field_commands({"next field", "next blank"}, {"previous field", "previous blank"});
    return index;
}

std::string dictation() {
    std::string text;
    const char* filler = "the quick brown fox jumps over the lazy dog while we talk about the plan for ";
    for (int i = 0; i < 3; ++i) text += filler;
    text += "insert signature and .key7 then next field okay done with it all";
    return text; // 60 words
}

void BM_expand_phrases(benchmark::State& state) {
    const auto index = index_of(static_cast<int>(state.range(0)));
    const auto text = dictation();
    for (auto _ : state) {
        corvane::SegmentWriterState writer;
        writer.is_final = true;
        auto segments = corvane::expand_phrases(text, index, true, false, writer);
        benchmark::DoNotOptimize(segments.data());
    }
    state.counters["phrases"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_expand_phrases)->Arg(0)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
