// Transcript cleanup of a long dictation, and the proofreading analysis of clinical text against
// bare Hunspell doing the spelling part alone (spell every word, suggest for the rejects).
#include "audio_toolkit/text.h"
#include "common/words.h"
#include "common/unicode.h"
#include "proofreading/checker.h"
#include "proofreading/dictionary_packs.h"
#include "proofreading/grammar.h"
#include "text/punctuation.h"
#include "support/paths.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>
#include <hunspell/hunspell.hxx>

#include <chrono>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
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
    std::string cleaned;
    for (auto _ : state) {
        cleaned = clean_transcript_text(text, settings, false);
        benchmark::DoNotOptimize(cleaned);
    }
    state.SetLabel("1,000 words, 20 custom words");
    // The fillers go and every other word stays, in order.
    std::vector<std::string> kept;
    for (auto& word : split_words(text))
        if (word != "um" && word != "uh") kept.push_back(std::move(word));
    const auto got = split_words(cleaned);
    if (got != kept)
        bench_support::wrong_result(state, "the cleaned dictation holds " + std::to_string(got.size()) + " words where " +
                                               std::to_string(kept.size()) + " should stay: " + cleaned.substr(0, 200));
}
BENCHMARK(BM_CleanTranscript1000Words)->Unit(benchmark::kMillisecond);

// A dictation of a sentence, as most are: what its cleaning costs the stop beside its words.
void BM_CleanTranscriptOneSentence(benchmark::State& state) {
    const std::string text = "um send the draft to Anna uh before noon";
    const AppSettings settings = dictation_settings();
    std::string cleaned;
    for (auto _ : state) {
        cleaned = clean_transcript_text(text, settings, false);
        benchmark::DoNotOptimize(cleaned);
    }
    if (cleaned != "send the draft to Anna before noon")
        bench_support::wrong_result(state, "the cleaned sentence is \"" + cleaned + "\"");
}
BENCHMARK(BM_CleanTranscriptOneSentence)->Unit(benchmark::kMicrosecond);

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

// The word with one letter dropped, doubled or swapped with the next, as typing and recognition
// get words wrong: the first such edit from letter `from` on that the dictionary rejects; the word
// with "qx" added when no edit is rejected.
std::string misspelled(Hunspell& dictionary, const std::string& word, std::size_t from) {
    for (std::size_t k = 0; k < 3 * word.size(); ++k) {
        const std::size_t at = 1 + (from + k / 3) % std::max<std::size_t>(1, word.size() - 1);
        std::string w = word;
        if (k % 3 == 0) w.erase(at, 1);
        else if (k % 3 == 1) w.insert(at, 1, w[at - 1]);
        else if (at + 1 < w.size()) std::swap(w[at], w[at + 1]);
        if (w != word && !dictionary.spell(w)) return w;
    }
    return word + "qx";
}

// Ordinary prose of 500 words in which every tenth word is misspelled (50 misspellings), and the
// misspellings the spelling check reports: the edits that leave three letters or more (it leaves
// shorter words alone).
std::pair<std::string, std::vector<std::string>> typo_text(Hunspell& dictionary) {
    const std::string prose =
        "When the committee met again in the spring they agreed that the new building should face the river "
        "rather than the road because the morning light would reach the reading rooms and the library would "
        "stay quiet during the busy hours of the market while the children walked along the water to school "
        "and the older members remembered how the town had looked before the bridge was built across the "
        "valley where their parents had farmed wheat and barley for many generations";
    const auto words = split_whitespace_words(prose);
    std::string text;
    std::vector<std::string> reported;
    for (std::size_t i = 0; i < 500; ++i) {
        const std::string word(words[i % words.size()]);
        if (i) text += ' ';
        if (i % 10 != 9) {
            text += word;
            continue;
        }
        const auto typo = misspelled(dictionary, word, i / 10);
        text += typo;
        if (typo.size() >= 3 && typo != word + "qx") reported.push_back(typo);
    }
    return {text, reported};
}

struct ClinicalRig {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vemtra-bench-" + std::to_string(::getpid()));
    JargonDictionarySlot slot;
    std::unique_ptr<grammar::Proofreader> proofreader;
    std::unique_ptr<Hunspell> bare;
    std::vector<std::string> words;
    std::string text = clinical_text();
    std::string typos;
    std::vector<std::string> typo_words;
    std::vector<std::string> reported_typos; // the misspellings the spelling check must report

    ClinicalRig() {
        std::filesystem::create_directories(dir);
        rebuild_jargon_dictionary(dir, {"medical"}, slot, true);
        proofreader = std::make_unique<grammar::Proofreader>(checker::curated_rule_group, slot);
        const auto hs = system_dictionary_dir();
        bare = std::make_unique<Hunspell>((hs / "en_US.aff").c_str(), (hs / "en_US.dic").c_str());
        for (const auto& term : parse_pack_terms(medical_pack_text()))
            if (term.find(' ') == std::string::npos) bare->add(term);
        words = words_of(text);
        std::tie(typos, reported_typos) = typo_text(*bare);
        typo_words = words_of(typos);
        (void)proofreader->analyze(text, {{}, WritingMode::Letter}); // warm engine
        (void)proofreader->analyze(typos, {{}, WritingMode::Letter});  // and the quick suggestions
    }
    static std::vector<std::string> words_of(const std::string& text) {
        std::vector<std::string> out;
        const auto doc = checker::parse_prose(common::to_u32(text));
        for (const auto& w : doc.words) out.push_back(common::from_u32(doc.chars.substr(w.start, w.end - w.start)));
        return out;
    }
    ~ClinicalRig() { std::filesystem::remove_all(dir); }

    void bare_hunspell_on(const std::vector<std::string>& list) {
        for (const auto& w : list)
            if (!bare->spell(w)) benchmark::DoNotOptimize(bare->suggest(w));
    }
};

ClinicalRig& clinical_rig() {
    static ClinicalRig rig;
    return rig;
}

// One analysis as the review card asks for it; false (the run stopped with the error) when it failed.
bool analyzed(benchmark::State& state, const std::string& text, std::vector<TextSuggestion>* found = nullptr) {
    auto suggestions = clinical_rig().proofreader->analyze(text, {{}, WritingMode::Letter});
    if (!suggestions) {
        state.SkipWithError(("the analysis failed: " + suggestions.error()).c_str());
        return false;
    }
    benchmark::DoNotOptimize(suggestions);
    if (found) *found = std::move(*suggestions);
    return true;
}

// Each of the misspelled words is suggested with a replacement (by the spelling check or the
// doubled-letter rules): the words missed, joined with spaces (empty when none).
std::string missed_misspellings(const std::vector<TextSuggestion>& found, const std::vector<std::string>& misspelled) {
    std::multiset<std::string> suggested;
    for (const auto& s : found)
        if (!s.replacements.empty()) suggested.insert(s.original);
    std::string missed;
    for (const auto& word : misspelled) {
        if (auto at = suggested.find(word); at != suggested.end()) suggested.erase(at);
        else missed += (missed.empty() ? "" : " ") + word;
    }
    return missed;
}

void BM_AnalyzeClinical500Words(benchmark::State& state) {
    auto& rig = clinical_rig();
    std::vector<TextSuggestion> found;
    for (auto _ : state)
        if (!analyzed(state, rig.text, &found)) return;
    // The paragraph's two misspellings, in each of its copies.
    std::vector<std::string> misspelled;
    for (const auto& w : rig.words)
        if (w == "discused" || w == "folow") misspelled.push_back(w);
    if (auto missed = missed_misspellings(found, misspelled); !missed.empty())
        bench_support::wrong_result(state, "the spelling check missed: " + missed);
}
BENCHMARK(BM_AnalyzeClinical500Words)->Unit(benchmark::kMillisecond);

void BM_BareHunspell500Words(benchmark::State& state) {
    auto& rig = clinical_rig();
    for (auto _ : state) rig.bare_hunspell_on(rig.words);
}
BENCHMARK(BM_BareHunspell500Words)->Unit(benchmark::kMillisecond);

// Both in one run, alternating: the analysis' time over bare Hunspell's on the same words.
void analysis_over_bare_hunspell(benchmark::State& state, const std::string& text, const std::vector<std::string>& words) {
    auto& rig = clinical_rig();
    using Clock = std::chrono::steady_clock;
    Clock::duration analysis{}, hunspell{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!analyzed(state, text)) break;
        const auto t1 = Clock::now();
        rig.bare_hunspell_on(words);
        hunspell += Clock::now() - t1;
        analysis += t1 - t0;
    }
    state.counters["ratio"] = hunspell.count() ? double(analysis.count()) / double(hunspell.count()) : 0.0;
}

void BM_AnalyzeOverBareHunspell(benchmark::State& state) {
    analysis_over_bare_hunspell(state, clinical_rig().text, clinical_rig().words);
}
BENCHMARK(BM_AnalyzeOverBareHunspell)->Unit(benchmark::kMillisecond);

// A page of typo-dense prose (500 words, 10 % misspelled): the analysis the review card waits for,
// and bare Hunspell's spell and suggest on the same words, side by side in one run.
void BM_AnalyzeTypos500Words(benchmark::State& state) {
    auto& rig = clinical_rig();
    std::size_t misspelled = 0;
    for (const auto& w : rig.typo_words) misspelled += rig.bare->spell(w) ? 0 : 1;
    std::vector<TextSuggestion> found;
    for (auto _ : state)
        if (!analyzed(state, rig.typos, &found)) return;
    state.counters["misspelled"] = double(misspelled);
    const auto& wanted = rig.reported_typos;
    if (auto missed = missed_misspellings(found, wanted); !missed.empty() || wanted.empty())
        bench_support::wrong_result(state, "of " + std::to_string(wanted.size()) + " misspelled words the spelling check missed: " + missed);
}
BENCHMARK(BM_AnalyzeTypos500Words)->Unit(benchmark::kMillisecond);

void BM_BareHunspellTypos500Words(benchmark::State& state) {
    auto& rig = clinical_rig();
    for (auto _ : state) rig.bare_hunspell_on(rig.typo_words);
}
BENCHMARK(BM_BareHunspellTypos500Words)->Unit(benchmark::kMillisecond);

void BM_AnalyzeTyposOverBareHunspell(benchmark::State& state) {
    analysis_over_bare_hunspell(state, clinical_rig().typos, clinical_rig().typo_words);
}
BENCHMARK(BM_AnalyzeTyposOverBareHunspell)->Unit(benchmark::kMillisecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
