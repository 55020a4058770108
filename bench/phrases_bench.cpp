// expand_phrases runs at every paste: a 60-word dictation with three triggers (a spoken alias, a
// dot key, a field command) against indexes of 0, 500, 1000, 2000 and 5000 phrases. The empty
// index is the baseline of the same run; the time should grow at most linearly with the phrases.
#include "phrases/expansion_results.h"
#include "phrases/phrase_expansion.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <optional>
#include <string>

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

// What is wrong with the expansion of dictation() against index_of(phrases), if anything: the spoken
// alias and the dot key insert their phrases' texts in order, and without phrases the text stays.
std::optional<std::string> wrong_expansion(const std::vector<corvane::ExpansionSegment>& segments, int phrases) {
    const auto text = corvane::segments_to_text(segments);
    const auto ids = corvane::inserted_phrase_ids(segments);
    if (phrases == 0) {
        if (ids.empty() && text.find("insert signature and .key7") != std::string::npos) return std::nullopt;
        return "a dictation expanded against no phrases: " + text;
    }
    const std::vector<std::int64_t> want = {phrases / 2 + 1, 8};
    const auto first = fmt::format("Expansion {} with a ", phrases / 2), second = std::string("Expansion 7 with a ");
    const auto at = text.find(first);
    if (ids == want && at != std::string::npos && text.find(second, at + first.size()) != std::string::npos) return std::nullopt;
    return fmt::format("the expansion inserted {} phrase(s) and reads: {}", ids.size(), text);
}

void BM_expand_phrases(benchmark::State& state) {
    const auto index = index_of(static_cast<int>(state.range(0)));
    const auto text = dictation();
    std::vector<corvane::ExpansionSegment> segments;
    for (auto _ : state) {
        corvane::SegmentWriterState writer;
        writer.is_final = true;
        segments = corvane::expand_phrases(text, index, true, false, writer);
        benchmark::DoNotOptimize(segments.data());
    }
    state.counters["phrases"] = static_cast<double>(state.range(0));
    if (auto wrong = wrong_expansion(segments, static_cast<int>(state.range(0)))) bench_support::wrong_result(state, *wrong);
}
BENCHMARK(BM_expand_phrases)->Arg(0)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
