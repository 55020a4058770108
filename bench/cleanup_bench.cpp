// Transcript cleanup of a long dictation, and the proofreading analysis of clinical text against
// bare Hunspell doing the spelling part alone (spell every word, suggest for the rejects).
#include "audio_toolkit/text.h"
#include "common/unicode.h"
#include "corvane/checker.h"
#include "corvane/dictionary_packs.h"
#include "corvane/grammar.h"
#include "corvane/punctuation.h"
#include "support/paths.h"

#include <benchmark/benchmark.h>
#include <hunspell/hunspell.hxx>

#include <chrono>
#include <memory>
#include <unistd.h>

namespace {

using namespace corvane;

// A 1,000-word dictation: ordinary words, fillers, stutters and custom words as a recogniser might
// hear them.
std::string long_dictation() {
    static const char* kWords[] = {"the", "patient", "um", "was", "seen", "today", "for", "meta",   "prolol",
                                   "dose", "and", "uh", "her", "her", "her", "sir", "traline", "levels", "were",
                                   "stable", "we", "discussed", "carbo", "platin", "with", "the",   "family"};
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        if (i) text += ' ';
        text += kWords[(i * 7) % std::size(kWords)];
    }
    return text;
}

AppSettings dictation_settings() {
    AppSettings s;
    s.selected_language = "en";
    s.custom_words = {"Metoprolol", "Sertraline", "Carboplatin", "Lisinopril", "Atorvastatin", "Amlodipine",
                      "Omeprazole", "Gabapentin", "Hydrochlorothiazide", "Losartan", "Albuterol", "Prednisone",
                      "Furosemide", "Warfarin", "Apixaban", "eGFR", "R&D", "Levothyroxine", "Tamsulosin", "Ondansetron"};
    return s;
}

void BM_CleanTranscript1000Words(benchmark::State& state) {
    const std::string text = long_dictation();
    const AppSettings settings = dictation_settings();
    for (auto _ : state) benchmark::DoNotOptimize(clean_transcript_text(text, settings, false));
    state.SetLabel("1,000 words, 20 custom words");
}
BENCHMARK(BM_CleanTranscript1000Words)->Unit(benchmark::kMillisecond);

// About 500 words of clinical text with a few misspellings.
std::string clinical_text() {
    const std::string paragraph =
        "The patient is a 67 year old man with hypertension and atrial fibrillation who presents with "
        "worsening dyspnea on exertion. He takes metoprolol, lisinopril and apixaban daily. He denies chest "
        "pain, palpitations or syncope. On examination he was afebrile, the lungs had bibasilar crackles and "
        "there was pitting edema to the mid shin. The echocardiogram showed a reduced ejection fraction. We "
        "discused the plan with the patient and his daughter and started furosemide with close folow up of "
        "renal function and electrolytes. ";
    std::string text;
    while (split_whitespace_words(text).size() < 500) text += paragraph;
    return text;
}

struct ClinicalRig {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vemtra-bench-" + std::to_string(::getpid()));
    JargonDictionarySlot slot;
    std::unique_ptr<grammar::Proofreader> proofreader;
    std::unique_ptr<Hunspell> bare;
    std::vector<std::string> words;
    std::string text = clinical_text();

    ClinicalRig() {
        std::filesystem::create_directories(dir);
        rebuild_jargon_dictionary(dir, {"medical"}, slot, true);
        proofreader = std::make_unique<grammar::Proofreader>(checker::curated_rule_group, slot);
        const auto hs = system_dictionary_dir();
        bare = std::make_unique<Hunspell>((hs / "en_US.aff").c_str(), (hs / "en_US.dic").c_str());
        for (const auto& term : parse_pack_terms(medical_pack_text()))
            if (term.find(' ') == std::string::npos) bare->add(term);
        const auto doc = checker::parse_prose(common::to_u32(text));
        for (const auto& w : doc.words) words.push_back(common::from_u32(doc.chars.substr(w.start, w.end - w.start)));
        (void)proofreader->analyze(text, {{}, WritingMode::Letter}); // warm engine
    }
    ~ClinicalRig() { std::filesystem::remove_all(dir); }

    void bare_hunspell() {
        for (const auto& w : words)
            if (!bare->spell(w)) benchmark::DoNotOptimize(bare->suggest(w));
    }
};

ClinicalRig& clinical_rig() {
    static ClinicalRig rig;
    return rig;
}

void BM_AnalyzeClinical500Words(benchmark::State& state) {
    auto& rig = clinical_rig();
    for (auto _ : state) benchmark::DoNotOptimize(rig.proofreader->analyze(rig.text, {{}, WritingMode::Letter}));
}
BENCHMARK(BM_AnalyzeClinical500Words)->Unit(benchmark::kMillisecond);

void BM_BareHunspell500Words(benchmark::State& state) {
    auto& rig = clinical_rig();
    for (auto _ : state) rig.bare_hunspell();
}
BENCHMARK(BM_BareHunspell500Words)->Unit(benchmark::kMillisecond);

// Both in one run, alternating: the analysis' time over bare Hunspell's.
void BM_AnalyzeOverBareHunspell(benchmark::State& state) {
    auto& rig = clinical_rig();
    using Clock = std::chrono::steady_clock;
    Clock::duration analysis{}, hunspell{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(rig.proofreader->analyze(rig.text, {{}, WritingMode::Letter}));
        const auto t1 = Clock::now();
        rig.bare_hunspell();
        hunspell += Clock::now() - t1;
        analysis += t1 - t0;
    }
    state.counters["ratio"] = hunspell.count() ? double(analysis.count()) / double(hunspell.count()) : 0.0;
}
BENCHMARK(BM_AnalyzeOverBareHunspell)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
