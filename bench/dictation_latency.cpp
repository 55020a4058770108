// From releasing the dictation key to the text in the user's field: the program itself on the
// end-to-end test desktop (Xvfb, openbox, PulseAudio, a scripted model, a GTK entry), push-to-talk.
// Each iteration is one dictation; its time runs from the release of Ctrl+Space on the user's
// keyboard (the server's keyboard device; the program takes no XTEST keys as the user's) to the moment
// the entry reports the whole text, less the engine's inference after the release as the
// transcription manager logged it (a batch run's engine run; a live stream's final decode, its
// other work being done while the key is held). The entry is polled every 0.2 ms, as the bare steps poll it. Rows:
// - BM_ReleaseToText: a batch model, live typing off, paste method direct (typed);
// - BM_BatchModelPaste: a batch model, live typing off, paste method ctrl_v (the clipboard);
// - BM_PushToTalkLiveTyping: a model that streams, live typing on: the live text is typed while
//   the key is held, the rest after the release.
// Counters: the median and the 90th percentile of that time, and of that time less the configured
// delays on the way (less_delay_*: the paste delay of the rows that paste through the clipboard,
// live typing's pause after each character typed after the release but the last); the medians of the start
// path's steps before the recording begins; the median and the largest value of each step of the
// stop and paste paths after the release (from the program's debug records), so that a slow
// dictation shows where its time went (the slowest one's steps are printed too); the load average
// at the start and the end of the row. One dictation before the timed ones loads the model.
// Beside each dictation, at the same load, the bare steps the program's own share is measured
// against: a bare PulseAudio client's stop on the same server (bare_capture_stop: the stream
// corked, every byte captured before in hand) and a bare delivery into the same entry of what the
// program delivers after the release, made as the row's program makes it: a bare paste for the
// row that pastes (bare_paste: the clipboard taken, Ctrl+V by XTest, the text handed over), bare
// typing for the rows that type (bare_type: the keys by XTest, all at once; for live typing, the
// rest of the text after what the entry showed at the release). Counters bare_stop_*,
// bare_delivery_* and bare_*_ms (their sum, per dictation), and share_ratio_median /
// share_ratio_p90: the program's time less inference and the configured delays (less_delay_*) over
// the bare steps' sum.
// Dictations: VEMTRA_BENCH_DICTATIONS (20 when unset); a smoke run (a minimum time below 10 ms)
// makes one.
#include "support/bare_capture.h"
#include "support/bare_paste.h"
#include "support/dictation_desktop.h"
#include "support/bench_figures.h"
#include "delivery/clipboard.h"
#include "support/wait.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::median;
using bench_support::p90;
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


// The steps of the stop and paste paths after the release, as the program logs them for each
// dictation: a name and the pattern of its record, each value one group.
struct StepRecord {
    std::regex pattern;
    std::vector<std::string> names;
};
std::vector<StepRecord> stop_step_records() {
    return {
        {std::regex(R"(TranscribeAction::stop completed in (\S+))"), {"action"}},
        {std::regex(R"(stop action steps: posted=(\S+) target=(\S+) rest=(\S+))"),
         {"action_posted", "action_target", "action_rest"}},
        {std::regex(R"(stop display steps: main_thread_wait=(\S+) tray=(\S+) overlay=(\S+))"),
         {"display_main_thread_wait", "display_tray", "display_overlay"}},
        {std::regex(R"(stop pipeline queued for (\S+))"), {"pipeline_queued"}},
        {std::regex(R"(Recording stopped and samples retrieved in (\S+),)"), {"recording"}},
        {std::regex(R"(recorder stop steps: served=(\S+) settle=(\S+) rest=(\S+))"),
         {"recorder_served", "recorder_settle", "recorder_rest"}},
        {std::regex(R"(recording finish steps: stop=(\S+) unmute=(\S+) close=(\S+) device_move=(\S+))"),
         {"finish_stop", "finish_unmute", "finish_close", "finish_device_move"}},
        {std::regex(R"(::actions\]\[DEBUG\] Transcription completed in (\S+):)"), {"transcription"}},
        {std::regex(R"(stop-path steps: output=(\S+) paste=(\S+))"), {"output", "paste_step"}},
        {std::regex(R"(dictation kept: wav_wait=(\S+) history=(\S+))"), {"wav_wait", "history"}},
        {std::regex(R"(clipboard paste steps: clipboard=(\S+) primary=(\S+) delay=(\S+) chord=(\S+) fetch_wait=(\S+))"),
         {"clip_clipboard", "clip_primary", "clip_delay", "clip_chord", "clip_fetch_wait"}},
        {std::regex(R"(Text pasted successfully in (\S+))"), {"paste"}},
    };
}

// Each step's value for each dictation, oldest first.
std::map<std::string, std::vector<double>> stop_steps(const std::string& log) {
    std::map<std::string, std::vector<double>> out;
    for (const auto& record : stop_step_records())
        for (const auto& m : matches(log, record.pattern))
            for (std::size_t i = 0; i < record.names.size(); ++i) out[record.names[i]].push_back(duration_ms(m[i]));
    return out;
}

// One row: the program's settings, its model and the text a dictation leaves in the entry.
struct Row {
    std::function<void(corvane::AppSettings&)> settings;
    std::string_view model;
    std::string_view text;
};

std::size_t characters(std::string_view text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

corvane::AppSettings settings_of(const Row& row) {
    auto s = corvane::default_app_settings();
    if (row.settings) row.settings(s);
    return s;
}

// Whether the row's program delivers its text through the clipboard (else it types it).
bool pastes(const Row& row) {
    const auto s = settings_of(row);
    return s.live_typing == corvane::LiveTypingMode::Off && corvane::is_clipboard_method(s.paste_method);
}

// The delays the row's settings configure on the way from the release to the text: the paste
// delay, for the rows that paste through the clipboard, and live typing's pause after each
// character, for the characters typed after the release but the last (`typed_at_release`: what
// the entry showed then).
double configured_delay_ms(const Row& row, std::string_view typed_at_release) {
    const auto s = settings_of(row);
    if (s.live_typing != corvane::LiveTypingMode::Off) {
        const auto rest = characters(row.text) - std::min(characters(row.text), characters(typed_at_release));
        return rest > 1 ? double(rest - 1) * double(s.field_stream_char_delay_ms) : 0;
    }
    return pastes(row) ? double(s.paste_delay_ms) : 0;
}

// The bare steps beside a dictation: a bare client's stop on the desk's sound server and a bare
// delivery into the desk's entry of what the row's program delivered after the release
// (`typed_at_release`: what the entry showed then), in milliseconds; none when either failed.
struct BareSteps {
    double stop_ms = 0, delivery_ms = 0;
};
std::optional<BareSteps> bare_steps(test_support::DictationDesktop& desk, const Row& row, const std::string& typed_at_release) {
    auto stop = test_support::bare_capture_stop(desk.pulse().address());
    desk.key("ctrl+a");
    desk.key("BackSpace");
    test_support::eventually([&] { return desk.entry_text().empty(); });
    const std::string text(row.text);
    auto shows_text = [&] { return desk.entry_text() == text; };
    std::optional<std::chrono::microseconds> delivery;
    if (pastes(row)) {
        delivery = test_support::bare_paste(desk.display(), text, shows_text);
    } else {
        // Typing after what the entry showed at the release, as the program went on from there.
        const bool goes_on = !typed_at_release.empty() && text.starts_with(typed_at_release);
        if (goes_on && !test_support::bare_type(desk.display(), typed_at_release, [&] { return desk.entry_text() == typed_at_release; }))
            return std::nullopt;
        delivery = test_support::bare_type(desk.display(), goes_on ? text.substr(typed_at_release.size()) : text, shows_text);
    }
    if (!stop || !delivery) return std::nullopt;
    return BareSteps{stop->count() / 1e3, delivery->count() / 1e3};
}

// Until the entry shows the text, polled as the bare steps poll it (every 0.2 ms).
bool entry_shows(test_support::DictationDesktop& desk, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (desk.entry_text() != text) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The engine's inference after the release, in the order logged: a batch run, or a live stream's
// final decode.
std::vector<double> inference_runs_ms(const std::string& log) {
    static const std::regex run(R"((?:Transcription engine run took|Live preview final decode in) (\S+))");
    std::vector<double> out;
    for (const auto& m : matches(log, run)) out.push_back(duration_ms(m[0]));
    return out;
}

// Clears the entry, presses the key, speaks and lets go; the release time, or nothing when the
// recording did not start.
// The release of Ctrl+Space on the user's keyboard is stamped once the server has it.
std::optional<Clock::time_point> dictate(test_support::DictationDesktop& desk) {
    desk.key("ctrl+a");
    desk.key("BackSpace");
    test_support::eventually([&] { return desk.entry_text().empty(); });
    const auto started = desk.log_count("Recording started for binding transcribe");
    // The dictation before may still be delivering its text: the press records once it is in.
    if (!desk.hold_until_recording(started + 1)) return std::nullopt;
    desk.say();
    desk.key_up("ctrl+space");
    return Clock::now();
}

void release_to_text(benchmark::State& state, const Row& row) {
    state.counters["load_1m_start"] = bench_support::load_average_1m();
    test_support::DictationDesktop desk(row.settings, row.model);
    const std::string text(row.text);
    // The first dictation loads the model (and so tells the program whether it streams).
    if (!dictate(desk) || !test_support::wait_until([&] { return desk.entry_text() == text; }, std::chrono::seconds(60))) {
        state.SkipWithError("the first dictation did not end");
        return;
    }
    std::vector<double> latencies, less_delay, bare_stop, bare_delivery, bare_sum;
    for (auto _ : state) {
        state.PauseTiming();
        const auto runs_before = inference_runs_ms(desk.log()).size();
        state.ResumeTiming();
        const auto released = dictate(desk);
        if (!released) {
            state.SkipWithError("no recording started");
            break;
        }
        const std::string typed_at_release = desk.entry_text();
        if (!entry_shows(desk, text, std::chrono::seconds(30))) {
            state.SkipWithError(("the text did not arrive: \"" + desk.entry_text() + "\"").c_str());
            break;
        }
        const auto arrived = Clock::now();
        const auto runs = inference_runs_ms(desk.log());
        const double inference_ms = runs.size() > runs_before ? runs.back() : 0;
        const double ms = std::chrono::duration<double, std::milli>(arrived - *released).count() - inference_ms;
        latencies.push_back(ms);
        less_delay.push_back(ms - configured_delay_ms(row, typed_at_release));
        state.SetIterationTime(std::max(0.0, ms) / 1e3);
        state.PauseTiming();
        auto bare = bare_steps(desk, row, typed_at_release);
        state.ResumeTiming();
        if (!bare) {
            state.SkipWithError("a bare step failed (the client's stop or the delivery)");
            break;
        }
        bare_stop.push_back(bare->stop_ms);
        bare_delivery.push_back(bare->delivery_ms);
        bare_sum.push_back(bare->stop_ms + bare->delivery_ms);
    }
    state.counters["median_ms"] = median(latencies);
    state.counters["p90_ms"] = p90(latencies);
    state.counters["less_delay_median_ms"] = median(less_delay);
    state.counters["less_delay_p90_ms"] = p90(less_delay);
    state.counters["bare_stop_median_ms"] = median(bare_stop);
    state.counters["bare_delivery_median_ms"] = median(bare_delivery);
    state.counters["bare_median_ms"] = median(bare_sum);
    state.counters["bare_p90_ms"] = p90(bare_sum);
    if (!bare_sum.empty() && median(bare_sum) > 0) {
        state.counters["share_ratio_median"] = median(less_delay) / median(bare_sum);
        state.counters["share_ratio_p90"] = p90(less_delay) / p90(bare_sum);
    }
    state.counters["load_1m_end"] = bench_support::load_average_1m();
    // The start path's steps before the recording begins.
    const std::regex start_steps(
        R"(start-path steps: model_kickoff=(\S+) settings\+stream_plan=(\S+) recording=(\S+) tray\+overlay=(\S+))");
    std::map<std::string, std::vector<double>> step_ms;
    for (const auto& m : matches(desk.log(), start_steps)) {
        step_ms["start_model_kickoff_ms"].push_back(duration_ms(m[0]));
        step_ms["start_settings_stream_plan_ms"].push_back(duration_ms(m[1]));
        step_ms["start_recording_ms"].push_back(duration_ms(m[2]));
        step_ms["start_tray_overlay_ms"].push_back(duration_ms(m[3]));
    }
    for (const auto& [name, values] : step_ms) state.counters[name] = median(values);
    // The stop and paste paths' steps of the timed dictations (the first one loaded the model).
    auto steps = stop_steps(desk.log());
    for (auto& [name, values] : steps) {
        if (values.size() > latencies.size()) values.erase(values.begin(), values.end() - latencies.size());
        state.counters["stop_" + name + "_ms"] = median(values);
        state.counters["stop_" + name + "_max_ms"] = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
    if (!latencies.empty()) {
        const auto slowest = std::size_t(std::max_element(latencies.begin(), latencies.end()) - latencies.begin());
        std::cout << "slowest dictation: " << latencies[slowest] << " ms; its steps (ms):";
        for (const auto& [name, values] : steps)
            if (values.size() == latencies.size()) std::cout << ' ' << name << '=' << values[slowest];
        std::cout << std::endl;
    }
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
    if (bench_support::smoke_run(argc, argv)) g_dictations = 1;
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
