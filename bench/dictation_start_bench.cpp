// The start of a dictation, from the key press to the first sample kept in the recording: cold (the
// first dictation after a launch: a fresh process makes its recording manager at its start, as the
// program does, and is pressed 1.5 s later) and warm (a later dictation of a manager that has
// recorded before), the median of 10 each, with cold minus warm and cold over warm. Beside them, a
// bare PulseAudio client's press-to-first-sample (it connects, captures, and its recording is
// measured the same way) begun at the same presses: the sound server's own start-up, the least any
// recording program waits. And the load average.
//
// Real parts: a private PulseAudio server whose pipe source plays speech in real time (nothing is
// queued while nobody records, so what the microphone hears before the recording starts is lost),
// the published voice-activity model, the on-demand microphone. The speech starts at the press; the
// recordings' first samples are found in the speech (through their first audible stretch). The
// microphone's pipe holds up to 20 ms of what it heard before a stream starts, so a figure can be
// below zero; it is alike for all three. Two ways to the server: directly, and through a link that
// takes 100 ms to accept each connection (a busy server), where any connection a press makes that
// could have been made before it shows in full.
#include "managers/audio/audio_recording_manager.h"
#include "common/files.h"
#include "platform/pulse_audio_host.h"
#include "support/bare_capture.h"
#include "support/paths.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/slow_server_link.h"
#include "support/speech_audio.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string_view>
#include <thread>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kDictations = 10;
constexpr auto kSpeech = std::chrono::milliseconds(900);   // of the speech, from its first sound
constexpr auto kRecording = std::chrono::milliseconds(700); // from the press to the stop

// The speech fixture from its first audible sample on, kSpeech long (48 kHz stereo 16-bit).
std::vector<std::uint8_t> speech_from_its_onset() {
    auto raw = common::read_file(test_support::fixtures_dir() / "speech_48k_stereo.raw");
    if (!raw) return {};
    std::size_t onset = 0;
    for (; onset + 2 <= raw->size(); onset += 2) {
        std::int16_t v;
        std::memcpy(&v, raw->data() + onset, 2);
        if (std::abs(v) > 0.02 * 32768) break;
    }
    onset -= onset % 4; // a whole stereo frame
    const std::size_t length = static_cast<std::size_t>(kSpeech.count()) * 48 * 4;
    std::vector<std::uint8_t> out(raw->begin() + std::ptrdiff_t(onset), raw->end());
    out.resize(std::min(out.size(), length));
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2.0;
}

// What both kinds of dictation need: the audio host on the server, the settings, the speech.
double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

struct Dictation {
    std::shared_ptr<StreamAudioTap> tap = std::make_shared<StreamAudioTap>();
    AudioEnv env;
    std::vector<std::uint8_t> speech = speech_from_its_onset();
    std::vector<float> sound = test_support::to_16k_mono(speech);

    explicit Dictation(const std::string& server) {
        platform::PulseAudioOptions opt;
        opt.server = server;
        env.host = platform::make_pulse_audio_host(opt);
        env.settings = [] { return default_app_settings(); };
        env.dirs.resource_dir = test_support::source_dir();
    }

    // One dictation pressed at `press`, when the speech starts: the milliseconds from the press to
    // the recording's first sample. The speech is played from the press on by the caller.
    std::optional<double> at(Clock::time_point press, AudioRecordingManager& m) {
        std::this_thread::sleep_until(press);
        if (!m.try_start_recording("transcribe", audio_toolkit::VadMode::Normal)) return std::nullopt;
        std::this_thread::sleep_until(press + kRecording);
        auto samples = m.stop_recording("transcribe", m.operation_generation());
        if (!samples) return std::nullopt;
        auto began = test_support::recording_start_in(*samples, sound);
        if (!began) return std::nullopt;
        return static_cast<double>(began->count());
    }
};

// How long before the first press the cold process starts (its libraries load, its recording manager
// is made), as a program is running before its first dictation.
constexpr auto kLaunchBeforePress = std::chrono::milliseconds(1500);

// The cold dictation, in a process of its own: makes the manager at its start, waits for the press
// and dictates. Prints the milliseconds from the press to the first sample, or nothing when nothing
// of the speech was recorded.
int cold_dictation(const std::string& server, Clock::time_point press) {
    Dictation d(server);
    auto manager = AudioRecordingManager::create(d.env, d.tap);
    if (!manager) return 1;
    auto began = d.at(press, **manager);
    if (!began) return 1;
    std::printf("%.0f\n", *began);
    return 0;
}

std::filesystem::path self;

// The bare client's press-to-first-sample, begun now (the press).
std::future<std::optional<double>> bare_client_at_press(const std::string& address, const std::vector<float>& sound) {
    return std::async(std::launch::async, [address, &sound]() -> std::optional<double> {
        auto recording = test_support::bare_capture(address, std::chrono::milliseconds(1000));
        if (!recording) return std::nullopt;
        auto began = test_support::recording_start_in(test_support::to_16k_mono(recording->sound), sound);
        if (!began) return std::nullopt;
        return static_cast<double>(began->count());
    });
}

// The dictations of one way to the server (its address): cold ones in processes of their own, then
// warm ones of one manager, each beside a bare client.
void dictation_starts(benchmark::State& state, test_support::PulseServer& server, const std::string& address,
                      const std::optional<std::filesystem::path>& client_config) {
    test_support::ScopedEnv env;
    if (client_config) env.set("PULSE_CLIENTCONFIG", client_config->string());
    Dictation d(address);
    if (d.speech.empty()) return state.SkipWithError("no speech fixture");
    if (!test_support::bare_capture_startup(address)) return state.SkipWithError("a bare client cannot record");
    std::vector<double> cold, warm, bare;
    int missed = 0; // dictations that recorded nothing of the speech
    auto note_bare = [&](std::future<std::optional<double>>& f) {
        if (auto b = f.get()) bare.push_back(*b);
    };
    for (auto _ : state) {
        for (int i = 0; i < kDictations; ++i) {
            const auto press = Clock::now() + kLaunchBeforePress;
            server.play_at(d.speech, press);
            auto child = std::async(std::launch::async, [&] {
                std::string out;
                const int code = test_support::run_program(
                    {self.string(), "--cold-dictation", address, std::to_string(press.time_since_epoch().count())}, {}, &out);
                return code == 0 ? out : std::string();
            });
            std::this_thread::sleep_until(press);
            auto b = bare_client_at_press(address, d.sound);
            const auto out = child.get();
            server.wait_heard();
            note_bare(b);
            if (out.empty()) ++missed;
            else cold.push_back(std::stod(out));
        }
        auto manager = AudioRecordingManager::create(d.env, d.tap);
        if (!manager) return state.SkipWithError(manager.error().c_str());
        for (int i = 0; i <= kDictations; ++i) {
            const auto press = Clock::now() + std::chrono::milliseconds(300);
            server.play_at(d.speech, press);
            std::this_thread::sleep_until(press);
            auto b = bare_client_at_press(address, d.sound);
            auto began = d.at(press, **manager);
            server.wait_heard();
            note_bare(b);
            if (!began) ++missed;
            else if (i > 0) warm.push_back(*began); // the first one is this manager's first open
        }
    }
    if (cold.empty() || warm.empty()) return state.SkipWithError("no dictation recorded the speech");
    state.counters["missed"] = missed;
    state.counters["cold_median_ms"] = median(cold);
    state.counters["warm_median_ms"] = median(warm);
    state.counters["bare_client_median_ms"] = median(bare);
    state.counters["cold_mean_ms"] = mean(cold);
    state.counters["warm_mean_ms"] = mean(warm);
    state.counters["cold_max_ms"] = *std::max_element(cold.begin(), cold.end());
    state.counters["warm_max_ms"] = *std::max_element(warm.begin(), warm.end());
    // Target: cold within 1.5 x warm, or within one 10 ms chunk of it. The ratio is taken over the
    // bare client's figure (what the program adds to the server's own start-up), at least 1 ms each.
    state.counters["cold_minus_warm_ms"] = median(cold) - median(warm);
    state.counters["cold_over_warm"] =
        std::max(1.0, median(cold) - median(bare)) / std::max(1.0, median(warm) - median(bare));
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) {
        state.counters["load_1m"] = load[0];
        state.counters["load_5m"] = load[1];
    }
}

test_support::PulseServer* start_server(benchmark::State& state, test_support::PulseServer& server) {
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return nullptr;
    }
    server.pactl({"set-default-source", "testsrc"});
    server.start_live_microphone();
    return &server;
}

void BM_DictationStart(benchmark::State& state) {
    test_support::PulseServer server;
    if (start_server(state, server)) dictation_starts(state, server, server.address(), std::nullopt);
}
BENCHMARK(BM_DictationStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DictationStartBusyServer(benchmark::State& state) {
    test_support::PulseServer server;
    if (!start_server(state, server)) return;
    test_support::TempDir dir;
    test_support::SlowServerLink link(server.address(), dir / "slow", std::chrono::milliseconds(100));
    dictation_starts(state, server, link.address(), link.client_config());
}
BENCHMARK(BM_DictationStartBusyServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--cold-dictation")
        return cold_dictation(argv[2], Clock::time_point(Clock::duration(std::stoll(argv[3]))));
    self = std::filesystem::canonical("/proc/self/exe");
    return bench_support::main(argc, argv);
}
