// The recording manager on the fake host with a scripted detector and an injected clock.
// GCC 12 reports a false "may be used uninitialized" for moves of the live-stream message variant.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "managers/audio/audio_recording_manager.h"
#include "audio_toolkit/audio/silero_vad.h"
#include "platform/fake_audio_host.h"
#include "support/keep_every_frame.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace corvane;
using audio_toolkit::VadMode;
using platform::FakeAudioHost;
using platform::FakeInputDevice;
using platform::SampleFormat;
using Level = common::log::Level;
constexpr std::string_view kTarget = "corvane::managers::audio";

FakeInputDevice mic(std::string id, std::string name) {
    FakeInputDevice d;
    d.handle = {std::move(id), std::move(name)};
    d.default_config = platform::StreamConfig{1, 16000, SampleFormat::F32, std::nullopt};
    return d;
}

using KeepAll = test_support::KeepEveryFrame;

struct Rig {
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::shared_ptr<test_support::RecordingEmitter> emitter = std::make_shared<test_support::RecordingEmitter>();
    std::shared_ptr<StreamAudioTap> tap = std::make_shared<StreamAudioTap>();
    std::mutex mu;
    AppSettings settings = default_app_settings();
    bool overlay = true;
    AudioEnv env;
    AudioRecordingOptions options;
    std::atomic<int> detectors_built{0};

    Rig() {
        host->set_input_devices({mic("builtin", "Built-in Microphone"), mic("usb", "USB Mic")});
        host->set_default_input("builtin");
        platform::FakeOutputDevice spk;
        spk.handle = {"spk", "Speakers"};
        host->set_output_devices({spk});
        host->set_default_output("spk");
        env.host = host;
        env.settings = [this] {
            std::lock_guard l(mu);
            return settings;
        };
        env.dirs.resource_dir = test_support::source_dir();
        env.emitter = emitter;
        env.overlay_enabled = [this] { return overlay; };
        env.clock = clock;
        options.recorder.chunk_poll = std::chrono::milliseconds(20);
        options.detector = [this](const std::filesystem::path&)
            -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
            ++detectors_built;
            return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<KeepAll>());
        };
        options.is_clamshell = [] { return false; };
        // The host's calls are counted by some tests: the preparation at creation has a test of its own.
        options.prepare_microphone = false;
    }
    void set(const std::function<void(AppSettings&)>& change) {
        std::lock_guard l(mu);
        change(settings);
    }
    std::shared_ptr<AudioRecordingManager> make() {
        auto m = AudioRecordingManager::create(env, tap, options);
        EXPECT_TRUE(m) << (m ? "" : m.error());
        return m ? *m : nullptr;
    }
    // Pushes n samples to the device and lets them reach the worker.
    void speak(const std::string& device, std::size_t n, float value = 0.25f) {
        host->push_samples(device, std::vector<float>(n, value));
        host->wait_delivered();
    }
    bool wait_sleepers(int n) { return test_support::wait_for_sleepers(*clock, n); }
};

// The stop hands the samples over once the recording has stopped; the on-demand stream closes
// right after, beside the transcription, and a recording that starts before it has closed opens the
// microphone again.
TEST(AudioRecordingManager, TheStopDoesNotWaitForTheStreamToClose) {
    Rig rig;
    auto m = rig.make();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the close comes" : "a start comes first");
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
        rig.speak("builtin", 36 * 480);
        rig.host->hold_stream_closes(true);
        auto stop = std::async(std::launch::async, [&] { return m->stop_recording("transcribe", m->operation_generation()); });
        const bool returned = stop.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the stop waited for the stream to close";
        if (round == 1) {
            auto start = std::async(std::launch::async, [&] { return m->try_start_recording("transcribe", VadMode::Off); });
            EXPECT_EQ(start.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the start went on with the closing stream";
            rig.host->hold_stream_closes(false);
            ASSERT_TRUE(start.get());
            EXPECT_TRUE(test_support::wait_until([&] { return rig.host->playing_streams("builtin") == 1; }));
            ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
        }
        rig.host->hold_stream_closes(false);
        auto samples = stop.get();
        ASSERT_TRUE(samples);
        EXPECT_EQ(samples->size(), 36u * 480u);
        EXPECT_TRUE(test_support::wait_until([&] { return rig.host->playing_streams("builtin") == 0; }))
            << "the stream stayed open after the stop";
    }
}

TEST(AudioRecordingManager, OnDemandRecordingOpensAndClosesTheStream) {
    Rig rig;
    auto m = rig.make();
    EXPECT_FALSE(m->is_open());
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Normal));
    EXPECT_TRUE(m->is_open());
    EXPECT_TRUE(m->is_recording());
    ASSERT_TRUE(rig.host->wait_for_playing("builtin"));

    auto again = m->try_start_recording("transcribe", VadMode::Normal);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Already recording");
    EXPECT_FALSE(m->stop_recording("other", m->operation_generation())) << "another binding's stop";
    EXPECT_TRUE(m->is_recording());

    rig.speak("builtin", 36 * 480);
    auto samples = m->stop_recording("transcribe", m->operation_generation());
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 36u * 480u);
    EXPECT_FALSE(m->is_recording());
    EXPECT_FALSE(m->is_open());
    EXPECT_TRUE(test_support::wait_until([&] { return rig.host->playing_streams("builtin") == 0; }));
    EXPECT_EQ(rig.detectors_built, 1);

    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    EXPECT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    EXPECT_EQ(rig.detectors_built, 1) << "the recorder and its detector are kept across streams";
}

TEST(AudioRecordingManager, ShortRecordingsAreFilledUpToOneAndAQuarterSeconds) {
    struct Case {
        std::size_t pushed;
        std::size_t returned;
    };
    Rig rig;
    auto m = rig.make();
    for (auto c : {Case{16 * 480, 20000}, Case{34 * 480, 34 * 480}, Case{0, 0}}) {
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
        if (c.pushed) rig.speak("builtin", c.pushed);
        auto samples = m->stop_recording("transcribe", m->operation_generation());
        ASSERT_TRUE(samples);
        ASSERT_EQ(samples->size(), c.returned) << c.pushed;
        if (c.returned == 20000) {
            EXPECT_EQ((*samples)[c.pushed - 1], 0.25f);
            EXPECT_TRUE(std::all_of(samples->begin() + static_cast<std::ptrdiff_t>(c.pushed), samples->end(),
                                    [](float x) { return x == 0.0f; }));
        }
    }
}

TEST(AudioRecordingManager, CancelVoidsTheStop) {
    Rig rig;
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    auto generation = m->operation_generation();
    m->cancel_recording();
    EXPECT_FALSE(m->is_recording());
    EXPECT_FALSE(m->is_open());
    EXPECT_FALSE(m->stop_recording("transcribe", generation));
}

TEST(AudioRecordingManager, CancelDuringTheExtraBufferDiscardsTheSamples) {
    test_support::LogCapture logs;
    Rig rig;
    rig.set([](AppSettings& s) { s.extra_recording_buffer_ms = 1000; });
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    auto generation = m->operation_generation();
    auto stopping = std::async(std::launch::async, [&] { return m->stop_recording("transcribe", generation); });
    ASSERT_TRUE(rig.wait_sleepers(1));
    EXPECT_TRUE(m->is_recording()) << "a stop waiting for its extra buffer still records";
    EXPECT_EQ(m->state().kind, RecordingState::Kind::Stopping);
    m->cancel_recording();
    rig.clock->advance(std::chrono::milliseconds(25));
    EXPECT_FALSE(stopping.get());
    auto debug = logs.messages(Level::Debug, kTarget);
    auto has = [&](std::string_view text) { return std::find(debug.begin(), debug.end(), text) != debug.end(); };
    EXPECT_TRUE(has("Extra recording buffer: sleeping 1000ms before stopping"));
    EXPECT_TRUE(has("Cancellation requested while recording is stopping"));
    EXPECT_TRUE(has("Recording stop cancelled during extra buffer"));
    EXPECT_TRUE(has("Recording stop cancelled; discarding captured samples"));
}

TEST(AudioRecordingManager, ExtraBufferKeepsRecordingUntilItEnds) {
    test_support::LogCapture logs;
    Rig rig;
    rig.set([](AppSettings& s) { s.extra_recording_buffer_ms = 50; });
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
    auto stopping = std::async(std::launch::async, [&] { return m->stop_recording("transcribe", m->operation_generation()); });
    ASSERT_TRUE(rig.wait_sleepers(1));
    rig.speak("builtin", 480); // still captured during the wait
    rig.clock->advance(std::chrono::milliseconds(25));
    ASSERT_TRUE(rig.wait_sleepers(1));
    rig.clock->advance(std::chrono::milliseconds(25));
    auto samples = stopping.get();
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 20000u);
    EXPECT_EQ((*samples)[0], 0.25f);

    rig.set([](AppSettings& s) { s.extra_recording_buffer_ms = 0; });
    logs.clear();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    for (const auto& line : logs.messages(Level::Debug, kTarget)) EXPECT_FALSE(line.starts_with("Extra recording buffer"));
}

TEST(AudioRecordingManager, LazyCloseKeepsTheStreamForTheIdleDelay) {
    Rig rig;
    rig.set([](AppSettings& s) { s.lazy_stream_close = true; });
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    EXPECT_TRUE(m->is_open());
    ASSERT_TRUE(rig.wait_sleepers(1));

    // A start within the delay reuses the open stream and voids the pending close.
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    EXPECT_EQ(rig.host->built_configs().size(), 1u);
    rig.clock->advance(std::chrono::seconds(30));
    // A woken close counts as a sleeper until it has left the clock: each count below waits for the
    // closes it names to be gone, so that a later one is not taken for them (it would then start its
    // delay late, and the close at t=70s would not come).
    const auto sleepers_are = [&](int n) { return test_support::wait_until([&] { return rig.clock->sleepers() == n; }); };
    ASSERT_TRUE(sleepers_are(0));
    EXPECT_TRUE(m->is_open()) << "a close that wakes during a recording does nothing";
    ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation())); // schedules again at t=30s
    ASSERT_TRUE(sleepers_are(1));
    rig.clock->advance(std::chrono::seconds(10));
    m->schedule_idle_stream_close(); // the newer schedule, at t=40s
    ASSERT_TRUE(sleepers_are(2));
    rig.clock->advance(std::chrono::seconds(20)); // t=60s: the first one wakes and finds a newer token
    ASSERT_TRUE(sleepers_are(1));
    EXPECT_TRUE(m->is_open());
    rig.clock->advance(std::chrono::seconds(10)); // t=70s: 30 s after the newest schedule
    test_support::wait_until([&] { return !m->is_open(); });
    EXPECT_FALSE(m->is_open());
}

TEST(AudioRecordingManager, AlwaysOnKeepsTheStreamOpen) {
    Rig rig;
    rig.set([](AppSettings& s) { s.always_on_microphone = true; });
    auto m = rig.make();
    EXPECT_TRUE(m->is_open());
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    EXPECT_TRUE(m->is_open());

    // A closed stream in always-on mode cannot capture: the start is an error.
    m->stop_microphone_stream();
    auto r = m->try_start_recording("transcribe", VadMode::Off);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Recorder not available");
    EXPECT_FALSE(m->is_recording());
}

// An always-on microphone that cannot open at start (no microphone) does not stop the start: the
// manager records on demand, each dictation tries the microphone again, and once one has opened it,
// it stays open between dictations. Switching the mode off meanwhile ends the wait.
TEST(AudioRecordingManager, AnAlwaysOnMicrophoneThatCannotOpenAtStartIsOpenedByTheNextDictation) {
    constexpr std::string_view kProblem = "Failed to open recorder: No input device found";
    {
        Rig rig;
        rig.set([](AppSettings& s) { s.always_on_microphone = true; });
        rig.host->set_input_devices({});
        test_support::LogCapture logs;
        auto m = rig.make();
        ASSERT_TRUE(m) << "the program starts";
        EXPECT_FALSE(m->is_open());
        EXPECT_EQ(m->mode(), MicrophoneMode::OnDemand);
        ASSERT_TRUE(m->always_on_problem());
        EXPECT_TRUE(m->always_on_problem()->starts_with(kProblem)) << *m->always_on_problem();
        const auto errors = logs.messages(Level::Error, kTarget);
        ASSERT_FALSE(errors.empty());
        EXPECT_TRUE(errors[0].starts_with("The microphone could not be opened at start: ")) << errors[0];

        auto failed = m->try_start_recording("transcribe", VadMode::Off);
        ASSERT_FALSE(failed) << "the dictation tried the microphone again";
        EXPECT_TRUE(failed.error().starts_with(kProblem)) << failed.error();
        EXPECT_TRUE(m->always_on_problem());

        // The microphone comes.
        rig.host->set_input_devices({mic("builtin", "Built-in Microphone")});
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        EXPECT_EQ(m->mode(), MicrophoneMode::AlwaysOn);
        EXPECT_FALSE(m->always_on_problem());
        rig.speak("builtin", 36 * 480);
        ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
        EXPECT_TRUE(m->is_open()) << "open between dictations from then on";
    }

    Rig rig;
    rig.set([](AppSettings& s) { s.always_on_microphone = true; });
    rig.host->set_input_devices({});
    auto m = rig.make();
    ASSERT_TRUE(m->always_on_problem());
    ASSERT_TRUE(m->change_microphone_mode(false));
    EXPECT_FALSE(m->always_on_problem()) << "on demand is what the user chose now";
    rig.host->set_input_devices({mic("builtin", "Built-in Microphone")});
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    EXPECT_EQ(m->mode(), MicrophoneMode::OnDemand);
    EXPECT_FALSE(m->is_open());
}

// A stream lost during a recording (the device or the sound server went away) never leaves the
// microphone silently dead: the next start opens it again and records, in both microphone modes.
TEST(AudioRecordingManager, ALostStreamIsReopenedByTheNextStart) {
    for (bool always_on : {true, false}) {
        SCOPED_TRACE(always_on);
        Rig rig;
        rig.set([&](AppSettings& s) {
            s.always_on_microphone = always_on;
            s.lazy_stream_close = true; // on demand, the stream stays open between dictations too
        });
        auto m = rig.make();
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        rig.speak("builtin", 40 * 480);
        rig.host->fail_streams("builtin", "the input stream ended: Connection terminated");
        rig.speak("builtin", 40 * 480); // reaches no stream
        auto cut = m->stop_recording("transcribe", m->operation_generation());
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->size(), 40u * 480u) << "what came before the loss is kept";

        test_support::LogCapture logs;
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        EXPECT_EQ(rig.host->playing_streams("builtin"), 1) << "a new stream";
        rig.speak("builtin", 50 * 480);
        auto next = m->stop_recording("transcribe", m->operation_generation());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->size(), 50u * 480u);
        EXPECT_EQ(logs.messages(Level::Warn, kTarget),
                  std::vector<std::string>{"The microphone stream was lost (the input stream ended: Connection "
                                           "terminated); reopening it"});
    }
    // When the microphone cannot be opened again, the start fails with the reason.
    Rig rig;
    rig.set([](AppSettings& s) { s.always_on_microphone = true; });
    auto m = rig.make();
    rig.host->fail_streams("builtin", "gone");
    rig.host->wait_delivered();
    rig.host->set_input_devices({});
    rig.host->set_default_input(std::nullopt);
    auto r = m->try_start_recording("transcribe", VadMode::Off);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to reopen the microphone stream: Failed to open recorder: No input device found");
    EXPECT_FALSE(m->is_recording());
}

// While the microphone opens (here: the lid check of the device choice hangs), the observers answer
// at once instead of waiting for the open.
TEST(AudioRecordingManager, ObserversAnswerWhileTheMicrophoneOpens) {
    Rig rig;
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool opening = false, go_on = false;
    rig.set([](AppSettings& s) { s.clamshell_microphone = "USB Mic"; });
    rig.options.is_clamshell = [&] {
        std::unique_lock l(gate_mu);
        opening = true;
        gate_cv.notify_all();
        gate_cv.wait(l, [&] { return go_on; });
        return false;
    };
    auto m = rig.make();
    std::thread starter([&] { EXPECT_TRUE(m->try_start_recording("transcribe", VadMode::Off)); });
    {
        std::unique_lock l(gate_mu);
        gate_cv.wait(l, [&] { return opening; });
    }
    EXPECT_FALSE(m->is_recording());
    EXPECT_EQ(m->state().kind, RecordingState::Kind::Idle);
    {
        std::lock_guard l(gate_mu);
        go_on = true;
    }
    gate_cv.notify_all();
    starter.join();
    EXPECT_TRUE(m->is_recording());
    EXPECT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
}

// Holds a detector's load until it is opened.
struct LoadGate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard l(mu);
            open = true;
        }
        cv.notify_all();
    }
};

// Hears speech in every frame and counts the frames.
class CountingDetector final : public audio_toolkit::VoiceActivityDetector {
public:
    explicit CountingDetector(std::atomic<int>& seen) : seen_(seen) {}
    common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float> f) override {
        (void)is_speech(f);
        return std::optional<std::span<const float>>(f);
    }
    common::Result<bool> is_speech(std::span<const float>) override {
        ++seen_;
        return true;
    }
    void set_hangover_frames(std::size_t) override {}
    std::optional<bool> last_frame_was_speech() const override { return true; }
    void reset() override {}

private:
    std::atomic<int>& seen_;
};

// A dictation that starts while the voice-activity model is still loading opens the microphone at
// once and keeps its audio from the start on; the detector runs over that audio when it comes, or,
// when it has not come by the stop, the audio is kept as it is, and the recording says that it was
// not trimmed.
TEST(AudioRecordingManager, ADictationWhileTheDetectorLoadsKeepsItsAudio) {
    for (const bool arrives_before_stop : {true, false}) {
        SCOPED_TRACE(arrives_before_stop ? "the detector comes during the dictation" : "still loading at the stop");
        test_support::LogCapture logs;
        Rig rig;
        LoadGate gate;
        std::atomic<int> seen{0};
        rig.options.recorder.detector_wait = std::chrono::milliseconds(50);
        rig.options.detector = [&](const std::filesystem::path&)
            -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
            gate.wait();
            return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<CountingDetector>(seen));
        };
        auto m = rig.make();
        auto started = std::async(std::launch::async, [&] { return m->try_start_recording("transcribe", VadMode::Normal); });
        if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            gate.release();
            FAIL() << "the start waited for the detector";
        }
        ASSERT_TRUE(started.get());
        ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
        rig.speak("builtin", 36 * 480);
        EXPECT_EQ(seen.load(), 0);
        if (arrives_before_stop) gate.release();
        auto finished = m->finish_recording("transcribe", m->operation_generation());
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->samples.size(), 36u * 480u) << "nothing of the audio before the detector came is lost";
        // (Frames that come with the stop are kept without the detector's steps once its run of
        // speech keeps them anyway: it has run over the frames before them.)
        if (arrives_before_stop) EXPECT_GT(seen.load(), 0);
        else EXPECT_EQ(seen.load(), 0);
        EXPECT_EQ(finished->untrimmed, !arrives_before_stop);
        auto warnings = logs.messages(Level::Warn, "corvane::audio_toolkit::audio::recorder");
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                             "The voice-activity detector is still loading; 1.08s of audio kept unfiltered"),
                  arrives_before_stop ? 0 : 1);
        gate.release();
    }
}

// A detector whose load failed is loaded again by the next recording that trims silence (a model
// file put back, a machine that had no memory left): from then on recordings are trimmed. While
// the load is on its way again there is no problem to report; a failure for the same cause is
// logged as an error once.
TEST(AudioRecordingManager, AFailedDetectorLoadIsTriedAgainByTheNextTrimmingRecording) {
    test_support::LogCapture logs;
    Rig rig;
    std::atomic<int> seen{0};
    std::atomic<int> failures_left{2};
    rig.options.detector = [&](const std::filesystem::path&) -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
        ++rig.detectors_built;
        if (failures_left.fetch_sub(1) > 0) return common::err("Failed to create VAD: the model file is not there");
        return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<CountingDetector>(seen));
    };
    auto m = rig.make();
    struct Step {
        VadMode mode;
        int built;        // loads begun so far
        bool problem;     // a problem to report after the recording's load
        int frames_seen;  // frames the detector has run over so far
    };
    const Step steps[] = {
        {VadMode::Normal, 1, true, 0},
        {VadMode::Off, 1, true, 0}, // a recording that keeps all its sound loads nothing
        {VadMode::Normal, 2, true, 0},
        {VadMode::Normal, 3, false, 36},
        {VadMode::Normal, 3, false, 72}, // loaded: not again
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(m->try_start_recording("transcribe", step.mode));
        EXPECT_EQ(m->voice_activity_problem_after_load(std::chrono::seconds(10)).has_value(), step.problem);
        ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
        rig.speak("builtin", 36 * 480);
        // The frames reach the detector before the stop: frames that come with the stop are kept
        // without its steps when the run of speech keeps them anyway.
        test_support::wait_until([&] { return seen.load() >= step.frames_seen; });
        ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
        EXPECT_EQ(rig.detectors_built.load(), step.built);
        EXPECT_EQ(seen.load(), step.frames_seen);
    }
    EXPECT_EQ(logs.messages(Level::Error, "corvane::managers::audio::audio_recording_manager"),
              std::vector<std::string>{"Silence trimming is off, recordings keep all their sound: Failed to create SileroVad: "
                                       "Failed to create VAD: the model file is not there"});
}

// The detector is loaded by the first recording that trims silence, in either microphone mode, and
// once: a program that only waits for its shortcut, or records untrimmed, holds no detector.
TEST(AudioRecordingManager, TheDetectorLoadsAtTheFirstRecordingThatTrimsSilence) {
    for (const bool always_on : {false, true}) {
        SCOPED_TRACE(always_on ? "always-on microphone" : "on-demand microphone");
        Rig rig;
        rig.set([&](AppSettings& s) { s.always_on_microphone = always_on; });
        auto m = rig.make();
        ASSERT_EQ(m->is_open(), always_on);
        EXPECT_FALSE(m->voice_activity_loading() || rig.detectors_built > 0) << "loaded before a recording asked for it";
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
        EXPECT_FALSE(m->voice_activity_loading() || rig.detectors_built > 0) << "loaded for a recording that keeps all its sound";
        for (int dictation = 0; dictation < 2; ++dictation) {
            ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Normal));
            EXPECT_FALSE(m->voice_activity_problem_after_load(std::chrono::seconds(10)));
            ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
            EXPECT_EQ(rig.detectors_built, 1);
        }
    }
}

TEST(AudioRecordingManager, ModeAndDeviceChanges) {
    Rig rig;
    auto m = rig.make();
    ASSERT_TRUE(m->change_microphone_mode(true));
    EXPECT_TRUE(m->is_open());
    EXPECT_EQ(m->mode(), MicrophoneMode::AlwaysOn);

    rig.set([](AppSettings& s) { s.selected_microphone = "USB Mic"; });
    ASSERT_TRUE(m->change_selected_microphone());
    EXPECT_TRUE(rig.host->wait_for_playing("usb"));
    EXPECT_EQ(rig.host->playing_streams("builtin"), 0);

    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    ASSERT_TRUE(m->change_microphone_mode(false));
    EXPECT_TRUE(m->is_open()) << "left open under a running recording";
    ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    EXPECT_FALSE(m->is_open()) << "the stop closes it in on-demand mode";

    rig.host->set_input_devices({});
    rig.host->set_default_input(std::nullopt);
    auto r = m->change_microphone_mode(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to update microphone mode: Failed to open recorder: No input device found");
    EXPECT_EQ(m->mode(), MicrophoneMode::OnDemand);
}

// A sound server that cannot be reached is asked once per start, whether the microphone is the
// system default or chosen by name, and the start names it as the cause.
TEST(AudioRecordingManager, AnUnreachableSoundServerIsAskedOnce) {
    for (const auto& microphone : {std::optional<std::string>{}, std::optional<std::string>{"USB Mic"}}) {
        SCOPED_TRACE(microphone.value_or("default"));
        Rig rig;
        rig.set([&](AppSettings& s) { s.selected_microphone = microphone; });
        auto m = rig.make();
        ASSERT_TRUE(m->ensure_recorder());
        rig.host->set_server_unreachable("timed out");
        const int before = rig.host->server_contacts();
        auto r = m->try_start_recording("transcribe", VadMode::Off);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Failed to open recorder: Cannot connect to the sound server: timed out");
        EXPECT_EQ(rig.host->server_contacts() - before, 1);
        EXPECT_FALSE(m->is_open());

        rig.host->set_server_unreachable(std::nullopt);
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off)) << "the next start opens it again";
        EXPECT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    }
}

TEST(AudioRecordingManager, DeviceResolutionByExactNameWithCache) {
    Rig rig;
    DeviceCache cache;
    auto resolve = [&] { return resolve_input_device(*rig.host, cache, rig.settings, [] { return false; }).value(); };
    EXPECT_FALSE(resolve()) << "no microphone configured";

    rig.settings.selected_microphone = "usb mic";
    EXPECT_FALSE(resolve()) << "names are compared byte for byte";
    rig.settings.selected_microphone = "USB Mic ";
    EXPECT_FALSE(resolve());
    EXPECT_FALSE(cache.entry);

    rig.settings.selected_microphone = "USB Mic";
    ASSERT_TRUE(resolve());
    EXPECT_EQ(resolve()->id, "usb");
    rig.host->set_input_listing_error("gone");
    EXPECT_EQ(resolve()->id, "usb") << "served from the cache";

    rig.settings.selected_microphone = "Headset";
    EXPECT_FALSE(resolve()) << "listing fails: default device";
    ASSERT_TRUE(cache.entry);
    EXPECT_EQ(cache.entry->first, "USB Mic") << "the cache keeps its content";

    rig.host->set_input_listing_error(std::nullopt);
    rig.settings.clamshell_microphone = "Built-in Microphone";
    EXPECT_FALSE(resolve_input_device(*rig.host, cache, rig.settings, [] { return false; }).value());
    auto lid_closed = resolve_input_device(*rig.host, cache, rig.settings, [] { return true; }).value();
    ASSERT_TRUE(lid_closed);
    EXPECT_EQ(lid_closed->id, "builtin");
}

TEST(AudioRecordingManager, UnpluggedCachedMicrophoneRetriesOnTheDefault) {
    test_support::LogCapture logs;
    Rig rig;
    rig.set([](AppSettings& s) { s.selected_microphone = "USB Mic"; });
    auto m = rig.make();
    auto first = m->start_microphone_stream();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(rig.host->wait_for_playing("usb"));
    m->stop_microphone_stream();

    rig.host->set_input_devices({mic("builtin", "Built-in Microphone")}); // unplugged
    ASSERT_TRUE(m->start_microphone_stream());
    EXPECT_TRUE(rig.host->wait_for_playing("builtin"));
    auto warnings = logs.messages(Level::Warn, kTarget);
    ASSERT_EQ(warnings.size(), 1u);
    // The configuration came from the recorder's cache, so the build is what fails.
    EXPECT_EQ(warnings[0], "Recorder open failed (Failed to build input stream: The requested device is no longer "
                           "available); re-resolving device and retrying once");
    EXPECT_FALSE(m->device_cache().entry) << "cleared, and the enumeration found nothing";
    m->stop_microphone_stream();

    auto broken = mic("usb", "USB Mic");
    broken.build_error = "device busy";
    rig.host->set_input_devices({broken});
    rig.host->set_default_input(std::nullopt);
    auto r = m->start_microphone_stream();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to open recorder: Failed to build input stream: device busy") << "the second failure";
    EXPECT_FALSE(m->is_open());
}

// Without a voice-activity detector (no resource folder, no model file, a model that is no model)
// the microphone opens all the same, also an always-on one at start, and every recording keeps all
// its sound; why there is no detector is known from the first recording on, logged once and kept
// for the Debug page.
TEST(AudioRecordingManager, WithoutADetectorTheMicrophoneRecordsUnfiltered) {
    test_support::TempDir corrupt;
    std::filesystem::create_directories(corrupt / "resources" / "models");
    std::ofstream(corrupt / std::string(audio_toolkit::kSileroModelResource)) << "not a model";
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> resources;
        bool always_on;
        const char* problem;
    };
    const Case cases[] = {
        {"no resource folder", std::nullopt, false, "Failed to resolve VAD path: "},
        {"no model file", test_support::TempDir().path(), false, "Failed to create SileroVad: Failed to create VAD: "},
        {"a corrupt model file", corrupt.path(), false, "Failed to create SileroVad: Failed to create VAD: "},
        {"a corrupt model file, always-on microphone", corrupt.path(), true, "Failed to create SileroVad: Failed to create VAD: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture logs;
        Rig rig;
        rig.options.detector = nullptr; // the real loader
        rig.env.dirs.resource_dir = c.resources;
        rig.set([&](AppSettings& s) { s.always_on_microphone = c.always_on; });
        auto m = rig.make();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->is_open(), c.always_on);
        EXPECT_FALSE(m->always_on_problem());
        for (int dictation = 0; dictation < 2; ++dictation) {
            auto r = m->try_start_recording("transcribe", VadMode::Normal);
            ASSERT_TRUE(r) << r.error();
            const auto problem = m->voice_activity_problem_after_load(std::chrono::seconds(10));
            ASSERT_TRUE(problem);
            EXPECT_TRUE(problem->starts_with(c.problem)) << *problem;
            // Silence and sound alike are kept: nothing filters them.
            rig.speak("builtin", 18 * 480, 0.0f);
            rig.speak("builtin", 18 * 480, 0.25f);
            auto samples = m->stop_recording("transcribe", m->operation_generation());
            ASSERT_TRUE(samples);
            EXPECT_EQ(samples->size(), 36u * 480u);
        }
        std::size_t named = 0;
        for (const auto& line : logs.messages(Level::Error, kTarget))
            if (line.starts_with("Silence trimming is off, recordings keep all their sound: ")) ++named;
        EXPECT_EQ(named, 1u) << "the cause is logged once";
    }

    // With the model in place the same manager filters, once the detector has loaded (a stop that
    // comes first keeps the recording unfiltered, as a busy machine's first dictation may).
    Rig real;
    real.options.detector = nullptr;
    auto ok = real.make();
    ASSERT_TRUE(ok->try_start_recording("transcribe", VadMode::Normal));
    EXPECT_FALSE(ok->voice_activity_problem_after_load(std::chrono::seconds(10)));
    real.speak("builtin", 36 * 480, 0.0f);
    auto silence = ok->stop_recording("transcribe", ok->operation_generation());
    ASSERT_TRUE(silence);
    EXPECT_TRUE(silence->empty()) << "silence is trimmed";
    EXPECT_FALSE(ok->voice_activity_problem());
}

// In on-demand mode the microphone's first open is prepared at creation, in the background: the
// device is looked up (a chosen one lands in the device cache) and its stream configuration chosen,
// so the first open asks neither again.
TEST(AudioRecordingManager, TheFirstOpenIsPreparedAtCreation) {
    for (const auto& microphone : {std::optional<std::string>{}, std::optional<std::string>{"USB Mic"}}) {
        SCOPED_TRACE(microphone.value_or("default"));
        Rig rig;
        rig.options.prepare_microphone = true;
        rig.set([&](AppSettings& s) { s.selected_microphone = microphone; });
        test_support::LogCapture logs;
        auto m = rig.make();
        ASSERT_TRUE(test_support::wait_until([&] {
            for (const auto& line : logs.messages(Level::Debug, kTarget))
                if (line.starts_with("Microphone prepared in ")) return true;
            return false;
        }));
        EXPECT_EQ(rig.host->config_queries(), 1);
        EXPECT_FALSE(m->is_open()) << "no stream is opened ahead";
        EXPECT_EQ(rig.host->playing_streams("builtin") + rig.host->playing_streams("usb"), 0);
        EXPECT_EQ(m->device_cache().entry.has_value(), microphone.has_value());

        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        EXPECT_TRUE(rig.host->wait_for_playing(microphone ? "usb" : "builtin"));
        EXPECT_EQ(rig.host->config_queries(), 1) << "the configuration came prepared";
        ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    }
}

// A chosen microphone stays the chosen one by its server name when the twin that shared its
// description goes away; one that is not there is replaced by the system default, and the manager
// names both (for the overlay), at each open.
TEST(AudioRecordingManager, AChosenMicrophoneThatIsNotThereIsReplacedAndNamed) {
    Rig rig;
    rig.host->set_input_devices({mic("builtin", "Built-in Microphone"), mic("usb1", "USB-Mic"), mic("usb2", "USB-Mic")});
    rig.set([](AppSettings& s) { s.selected_microphone = "USB-Mic (usb2)"; });
    auto m = rig.make();
    auto dictate = [&](const std::string& device) {
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        EXPECT_TRUE(rig.host->wait_for_playing(device));
        ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
    };
    dictate("usb2");
    EXPECT_FALSE(m->microphone_substitute());

    rig.host->set_input_devices({mic("builtin", "Built-in Microphone"), mic("usb2", "USB-Mic")}); // the twin went
    m->clear_device_cache(); // as a restart of the program starts without it
    dictate("usb2");
    EXPECT_FALSE(m->microphone_substitute());

    rig.host->set_input_devices({mic("builtin", "Built-in Microphone"), mic("usb1", "USB-Mic")}); // the chosen one went
    m->clear_device_cache();
    dictate("builtin");
    EXPECT_EQ(m->microphone_substitute(), (MicrophoneSubstitute{"USB-Mic (usb2)", "Built-in Microphone"}));
    auto now = find_microphone_substitute(*rig.host, rig.settings, [] { return false; });
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, (MicrophoneSubstitute{"USB-Mic (usb2)", "Built-in Microphone"})) << "as the Dictation page asks";

    rig.host->set_input_devices({mic("builtin", "Built-in Microphone"), mic("usb2", "USB-Mic")}); // it came back
    dictate("usb2");
    EXPECT_FALSE(m->microphone_substitute());
    EXPECT_FALSE(find_microphone_substitute(*rig.host, rig.settings, [] { return false; }).value());
}

TEST(AudioRecordingManager, LevelsReachTheOverlayOnlyWhileItIsInUse) {
    Rig rig;
    auto m = rig.make();
    ASSERT_TRUE(m->start_microphone_stream());
    ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
    rig.speak("builtin", 512);
    test_support::wait_until([&] { return !rig.emitter->named("mic-level").empty(); });
    auto levels = rig.emitter->named("mic-level");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].label, "recording_overlay");
    EXPECT_EQ(levels[0].payload.size(), 16u);

    rig.overlay = false;
    rig.speak("builtin", 512);
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation())); // the worker has seen the chunk
    EXPECT_EQ(rig.emitter->named("mic-level").size(), 1u);
}

TEST(AudioRecordingManager, KeptAudioReachesAnActiveLiveStream) {
    Rig rig;
    auto [tx, rx] = common::channel<StreamCommand>();
    rig.tap->open(tx);
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Live));
    ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
    rig.speak("builtin", 960);
    auto samples = m->stop_recording("transcribe", m->operation_generation());
    ASSERT_TRUE(samples);
    std::size_t forwarded = 0;
    StreamCommand cmd{StreamCommand::Cancel{}};
    while (rx.try_recv(cmd) == common::RecvStatus::Value) {
        auto* chunk = std::get_if<StreamCommand::AudioChunk>(&cmd.value);
        ASSERT_TRUE(chunk);
        EXPECT_TRUE(chunk->voiced);
        forwarded += chunk->samples.size();
    }
    EXPECT_EQ(forwarded, 960u);
}

// ---- mute while recording ----------------------------------------------------------------------------

TEST(MuteWhileRecording, MutesDuringTheDictationAndRestoresThePreviousState) {
    struct Case {
        const char* label;
        bool setting;
        bool user_muted;
        bool muted_while_recording;
        bool muted_after;
    };
    for (auto c : {Case{"setting off", false, false, false, false}, Case{"setting on", true, false, true, false},
                   Case{"user had muted", true, true, true, true}}) {
        SCOPED_TRACE(c.label);
        test_support::LogCapture logs;
        Rig rig;
        rig.set([&](AppSettings& s) { s.mute_while_recording = c.setting; });
        rig.host->set_muted(c.user_muted);
        auto m = rig.make();
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        m->apply_mute(m->mute_ticket("transcribe"));
        EXPECT_EQ(rig.host->muted(), c.muted_while_recording);
        EXPECT_EQ(m->did_mute(), c.setting);
        m->remove_mute();
        ASSERT_TRUE(m->stop_recording("transcribe", m->operation_generation()));
        EXPECT_EQ(rig.host->muted(), c.muted_after);
        EXPECT_FALSE(m->did_mute());
        auto debug = logs.messages(Level::Debug, kTarget);
        EXPECT_EQ(std::count(debug.begin(), debug.end(), "Mute applied"), c.setting ? 1 : 0);
        EXPECT_EQ(std::count(debug.begin(), debug.end(), "Mute removed"), c.setting ? 1 : 0);
    }
}

TEST(MuteWhileRecording, ALateMuteStepDoesNothing) {
    struct Case {
        const char* label;
        std::function<void(Rig&, AudioRecordingManager&, MuteTicket&)> before_mute;
    };
    std::vector<Case> cases = {
        {"stopped before the step", [](Rig&, AudioRecordingManager& m, MuteTicket&) {
             m.remove_mute();
             (void)m.stop_recording("transcribe", m.operation_generation());
         }},
        {"stop requested, sound still playing", [](Rig&, AudioRecordingManager& m, MuteTicket&) { m.remove_mute(); }},
        {"cancelled", [](Rig&, AudioRecordingManager& m, MuteTicket&) { m.cancel_recording(); }},
        {"another binding", [](Rig&, AudioRecordingManager& m, MuteTicket& t) { t = m.mute_ticket("other"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.set([](AppSettings& s) { s.mute_while_recording = true; });
        auto m = rig.make();
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        auto ticket = m->mute_ticket("transcribe");
        c.before_mute(rig, *m, ticket);
        m->apply_mute(ticket);
        EXPECT_FALSE(rig.host->muted());
        EXPECT_FALSE(m->did_mute());
        EXPECT_TRUE(rig.host->mute_calls().empty());
    }
}

TEST(MuteWhileRecording, StreamCloseAndCancelRestoreExactlyOnce) {
    Rig rig;
    rig.set([](AppSettings& s) { s.mute_while_recording = true; });
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    m->apply_mute(m->mute_ticket("transcribe"));
    m->stop_microphone_stream();
    m->stop_microphone_stream();
    EXPECT_EQ(rig.host->mute_calls(), (std::vector<bool>{true, false}));
    m->cancel_recording();

    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    m->apply_mute(m->mute_ticket("transcribe"));
    m->cancel_recording();
    EXPECT_EQ(rig.host->mute_calls(), (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(rig.host->muted());
}

// An output muted for a dictation is noted on disk until it is restored, so that a start after a
// crash during a dictation unmutes it; a mute the user had set is neither noted nor undone.
TEST(MuteWhileRecording, ANoteOnDiskLetsTheNextStartRestoreTheOutput) {
    for (const bool user_muted : {false, true}) {
        SCOPED_TRACE(user_muted ? "the user had muted" : "muted for the dictation");
        test_support::TempDir data;
        Rig rig;
        rig.env.dirs.data_dir = data.path();
        rig.set([](AppSettings& s) { s.mute_while_recording = true; });
        rig.host->set_muted(user_muted);
        const auto note = data.path() / "output_muted_by_dictation";
        auto m = rig.make();
        ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
        m->apply_mute(m->mute_ticket("transcribe"));
        ASSERT_TRUE(rig.host->muted());
        EXPECT_EQ(std::filesystem::exists(note), !user_muted);
        m->remove_mute();
        EXPECT_FALSE(std::filesystem::exists(note)) << "gone with the restore";

        m->apply_mute(m->mute_ticket("transcribe"));
        // The program dies here: the next start finds the output muted.
        auto next = rig.make();
        EXPECT_EQ(rig.host->muted(), user_muted);
        EXPECT_FALSE(std::filesystem::exists(note));
        (void)m->stop_recording("transcribe", m->operation_generation());
    }
}

TEST(MuteWhileRecording, MuteFailuresAreSilentButRemembered) {
    test_support::LogCapture logs;
    Rig rig;
    rig.set([](AppSettings& s) { s.mute_while_recording = true; });
    rig.host->set_mute_error("no playback device");
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    m->apply_mute(m->mute_ticket("transcribe"));
    EXPECT_TRUE(m->did_mute());
    m->remove_mute();
    EXPECT_EQ(rig.host->mute_calls(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(logs.messages(Level::Error).empty());
    EXPECT_TRUE(logs.messages(Level::Warn).empty());
}

TEST(MuteWhileRecording, OnDemandSequenceWaitsThenPlaysThenMutes) {
    Rig rig;
    rig.set([](AppSettings& s) {
        s.mute_while_recording = true;
        s.audio_feedback = true;
    });
    auto m = rig.make();
    ASSERT_TRUE(m->try_start_recording("transcribe", VadMode::Off));
    spawn_feedback_and_mute(m, MicrophoneMode::OnDemand, m->mute_ticket("transcribe"));
    ASSERT_TRUE(rig.wait_sleepers(1));
    EXPECT_TRUE(rig.host->playbacks().empty()) << "nothing before the 100 ms";
    rig.clock->advance(std::chrono::milliseconds(100));
    test_support::wait_until([&] { return m->did_mute(); });
    EXPECT_TRUE(m->did_mute());
    ASSERT_EQ(rig.host->playbacks().size(), 1u) << "the start sound played before the mute";

    // Always-on: the sequence runs ahead of the start; a start that fails leaves nothing muted.
    Rig always;
    always.set([](AppSettings& s) {
        s.mute_while_recording = true;
        s.always_on_microphone = true;
    });
    auto a = always.make();
    a->stop_microphone_stream();
    auto ticket = a->mute_ticket("transcribe");
    EXPECT_FALSE(a->try_start_recording("transcribe", VadMode::Off));
    run_feedback_then_mute(a->env(), *a, ticket);
    EXPECT_FALSE(always.host->muted());
}

} // namespace
