// expand_phrases runs at every paste: a 60-word dictation with three triggers (a spoken alias, a
// dot key, a field command) against indexes of 0, 500, 1000, 2000 and 5000 phrases. The empty
// index is the baseline of the same run; the time should grow at most linearly with the phrases.
// Each run checks the whole expansion it timed, segment by segment.
#include "phrases/phrase_expansion.h"
#include "text/segments.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <optional>
#include <string>
#include <vector>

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

const char* const kFiller = "the quick brown fox jumps over the lazy dog while we talk about the plan for ";

std::string dictation() {
    std::string text;
    for (int i = 0; i < 3; ++i) text += kFiller;
    text += "insert signature and .key7 then next field okay done with it all";
    return text; // 60 words
}

// The expansion of dictation() against index_of(phrases), whole: the spoken alias and the dot key
// insert their phrases' texts (each with its library id), the field command becomes a jump, and
// the text after it follows the jump; without phrases only the field command acts.
std::vector<corvane::ExpansionSegment> expected_expansion(int phrases) {
    using corvane::ExpansionSegment;
    std::string filler;
    for (int i = 0; i < 3; ++i) filler += kFiller;
    std::vector<ExpansionSegment> out;
    if (phrases == 0) {
        out.push_back(ExpansionSegment::text_segment(filler + "insert signature and .key7 then"));
    } else {
        filler.pop_back();
        auto inserted = [](int id, std::string text) {
            auto s = ExpansionSegment::text_segment(std::move(text), true);
            s.library_id = id;
            return s;
        };
        out.push_back(ExpansionSegment::text_segment(filler));
        out.push_back(inserted(phrases / 2 + 1, fmt::format(" Expansion {} with a [field] and some text.", phrases / 2)));
        out.push_back(ExpansionSegment::text_segment(" and"));
        out.push_back(inserted(8, " Expansion 7 with a [field] and some text."));
        out.push_back(ExpansionSegment::text_segment(" then"));
    }
    out.push_back(ExpansionSegment::jump_segment(corvane::FieldJumpDirection::next()));
    out.push_back(ExpansionSegment::text_segment("okay done with it all"));
    return out;
}

std::string describe(const std::vector<corvane::ExpansionSegment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += ", ";
        if (!s.is_text()) out += "jump " + corvane::fmt_debug(s.jump);
        else out += fmt::format("{}\"{}\"{}", s.inserted ? "inserted " : "", s.text,
                                s.library_id ? fmt::format(" (phrase {})", *s.library_id) : "");
    }
    return "[" + out + "]";
}

// What is wrong with the expansion of dictation() against index_of(phrases), if anything.
std::optional<std::string> wrong_expansion(const std::vector<corvane::ExpansionSegment>& segments, int phrases) {
    const auto want = expected_expansion(phrases);
    if (segments == want) return std::nullopt;
    return fmt::format("the expansion is {}, not {}", describe(segments), describe(want));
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
