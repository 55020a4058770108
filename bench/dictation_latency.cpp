// From releasing the dictation key to the text in the user's field: the program itself on the
// end-to-end test desktop (Xvfb, openbox, PulseAudio, a scripted model, a GTK entry), push-to-talk.
// Each iteration is one dictation; its time runs from the release of Ctrl+Space on the user's
// keyboard (the server's keyboard device; the program takes no XTEST keys as the user's) to the moment
// the entry reports the whole text, less the engine's inference for that dictation as the
// transcription manager logged it (a batch run; a live stream's work is done while the key is
// held). Rows:
// - BM_ReleaseToText: a batch model, live typing off, paste method direct (typed);
// - BM_BatchModelPaste: a batch model, live typing off, paste method ctrl_v (the clipboard);
// - BM_PushToTalkLiveTyping: a model that streams, live typing on: the live text is typed while
//   the key is held, the rest after the release.
// Counters: the median and the 90th percentile of that time, the medians of the start path's steps
// before the recording begins and of the stop path's steps after the release (from the program's
// debug records). One dictation before the timed ones loads the model. Dictations:
// VEMTRA_BENCH_DICTATIONS (20 when unset); a smoke run (a minimum time below 10 ms) makes one.
#include "support/dictation_desktop.h"
#include "support/wait.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>

namespace {

using Clock = std::chrono::steady_clock;
long g_dictations = 20;

// "12.3ms", "850µs", "1.2s", "42ns" as milliseconds.
double duration_ms(const std::string& text) {
    const double v = std::strtod(text.c_str(), nullptr);
    if (text.ends_with("ms")) return v;
    if (text.ends_with("µs")) return v / 1e3;
    if (text.ends_with("ns")) return v / 1e6;
    if (text.ends_with("s")) return v * 1e3;
    return v;
}

// The values of every match of a pattern's groups in the log, in order.
std::vector<std::vector<std::string>> matches(const std::string& log, const std::regex& pattern) {
    std::vector<std::vector<std::string>> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern); it != std::sregex_iterator(); ++it) {
        std::vector<std::string> groups;
        for (std::size_t i = 1; i < it->size(); ++i) groups.push_back((*it)[i].str());
        out.push_back(std::move(groups));
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double p90(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

// One row: the program's settings, its model and the text a dictation leaves in the entry.
struct Row {
    std::function<void(corvane::AppSettings&)> settings;
    std::string_view model;
    std::string_view text;
};

// Clears the entry, presses the key, speaks and lets go; the release time, or nothing when the
// recording did not start.
// The release of Ctrl+Space on the user's keyboard is stamped once the server has it.
std::optional<Clock::time_point> dictate(test_support::DictationDesktop& desk) {
    desk.key("ctrl+a");
    desk.key("BackSpace");
    test_support::eventually([&] { return desk.entry_text().empty(); });
    const auto started = desk.log_count("Recording started for binding transcribe");
    // The dictation before may still be finishing (its clipboard coming back): a press then is
    // ignored, so the key is pressed again until one records.
    if (!desk.hold_until_recording(started + 1)) return std::nullopt;
    desk.say();
    desk.key_up("ctrl+space");
    return Clock::now();
}

void release_to_text(benchmark::State& state, const Row& row) {
    test_support::DictationDesktop desk(row.settings, row.model);
    const std::string text(row.text);
    const std::regex inference(R"(Transcription completed in ([0-9.]+)s for)");
    // The first dictation loads the model (and so tells the program whether it streams).
    if (!dictate(desk) || !test_support::wait_until([&] { return desk.entry_text() == text; }, std::chrono::seconds(60))) {
        state.SkipWithError("the first dictation did not end");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        state.PauseTiming();
        const auto runs_before = matches(desk.log(), inference).size();
        state.ResumeTiming();
        const auto released = dictate(desk);
        if (!released) {
            state.SkipWithError("no recording started");
            break;
        }
        if (!test_support::wait_until([&] { return desk.entry_text() == text; }, std::chrono::seconds(30))) {
            state.SkipWithError(("the text did not arrive: \"" + desk.entry_text() + "\"").c_str());
            break;
        }
        const auto arrived = Clock::now();
        const auto runs = matches(desk.log(), inference);
        const double inference_ms = runs.size() > runs_before ? std::stod(runs.back()[0]) * 1e3 : 0;
        const double ms = std::chrono::duration<double, std::milli>(arrived - *released).count() - inference_ms;
        latencies.push_back(ms);
        state.SetIterationTime(std::max(0.0, ms) / 1e3);
    }
    state.counters["median_ms"] = median(latencies);
    state.counters["p90_ms"] = p90(latencies);
    // The start path's steps before the recording begins.
    const std::regex steps(
        R"(start-path pre-recording steps: model_kickoff=(\S+) tray=(\S+) settings\+stream_plan=(\S+) overlay=(\S+))");
    std::map<std::string, std::vector<double>> step_ms;
    for (const auto& m : matches(desk.log(), steps)) {
        step_ms["start_model_kickoff_ms"].push_back(duration_ms(m[0]));
        step_ms["start_tray_ms"].push_back(duration_ms(m[1]));
        step_ms["start_settings_stream_plan_ms"].push_back(duration_ms(m[2]));
        step_ms["start_overlay_ms"].push_back(duration_ms(m[3]));
    }
    // The stop path's steps after the release, as the program measured them.
    const std::pair<const char*, std::regex> stop_steps[] = {
        {"stop_recording_ms", std::regex(R"(Recording stopped and samples retrieved in (\S+),)")},
        {"stop_transcription_ms", std::regex(R"(::actions\]\[DEBUG\] Transcription completed in (\S+):)")},
        {"stop_paste_ms", std::regex(R"(Text pasted successfully in (\S+))")}};
    for (const auto& [name, pattern] : stop_steps)
        for (const auto& m : matches(desk.log(), pattern)) step_ms[name].push_back(duration_ms(m[0]));
    for (const auto& [name, values] : step_ms) state.counters[name] = median(values);
}

// Push-to-talk with live typing off and the paste method given.
std::function<void(corvane::AppSettings&)> typed_by(corvane::PasteMethod method) {
    return [method](corvane::AppSettings& s) {
        s.push_to_talk = true;
        s.live_typing = corvane::LiveTypingMode::Off;
        s.paste_method = method;
    };
}

using Desk = test_support::DictationDesktop;
const std::pair<const char*, Row> kRows[] = {
    {"BM_ReleaseToText", {typed_by(corvane::PasteMethod::Direct), Desk::kDictationModel, Desk::kDictated}},
    {"BM_BatchModelPaste", {typed_by(corvane::PasteMethod::CtrlV), Desk::kDictationModel, Desk::kDictated}},
    {"BM_PushToTalkLiveTyping",
     {[](corvane::AppSettings& s) {
          s.push_to_talk = true;
          s.live_typing = corvane::LiveTypingMode::Smooth;
      },
      Desk::kStreamingModel, Desk::kStreamed}},
};

} // namespace

int main(int argc, char** argv) {
    if (const char* env = std::getenv("VEMTRA_BENCH_DICTATIONS")) g_dictations = std::max(1L, std::atol(env));
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::strtod(argv[i] + 21, nullptr) < 0.01)
            g_dictations = 1; // a smoke run
    for (const auto& [name, row] : kRows)
        benchmark::RegisterBenchmark(name, [&row = row](benchmark::State& state) { release_to_text(state, row); })
            ->Iterations(g_dictations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    const bool passed = bench_support::run_benchmarks();
    benchmark::Shutdown();
    return passed ? 0 : 1;
}
