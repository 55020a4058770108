// The recorder worker and its handle: command order, the stop cycle, filtering, levels, and the
// bounds that keep every caller from hanging.
#include "audio_toolkit/audio/recorder.h"
#include "platform/fake_audio_host.h"
#include "scripted_detector.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <functional>

#include <condition_variable>
#include <numeric>
#include <thread>

namespace {

using namespace corvane;
using audio_toolkit::AudioChunk;
using audio_toolkit::AudioRecorder;
using audio_toolkit::Cmd;
using audio_toolkit::CmdShutdown;
using audio_toolkit::CmdStart;
using audio_toolkit::CmdStop;
using audio_toolkit::RecorderTimings;
using audio_toolkit::SmoothedVad;
using audio_toolkit::VadMode;
using platform::FakeAudioHost;
using platform::SampleFormat;

constexpr std::size_t kFrame = 480;

RecorderTimings quick() {
    RecorderTimings t;
    t.chunk_poll = std::chrono::milliseconds(20);
    t.open_limit = std::chrono::seconds(10);
    t.stop_limit = std::chrono::seconds(10);
    return t;
}

std::vector<float> ramp(std::size_t n, float start = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Until the model has taken `n` steps.
bool wait_model_steps(audio_test::DetectorScript& script, int n) {
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard l(script.mu);
            if (script.frames_seen >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The worker loop on bare channels, driven by the test.
struct BareWorker {
    common::Sender<AudioChunk> chunks;
    common::Sender<Cmd> commands;
    std::shared_ptr<std::atomic<bool>> eos = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    std::atomic<bool> ended{false};
    std::mutex mu;
    std::condition_variable cv;
    std::size_t frames_kept = 0;
    // The stream's settle at a Stop (on the worker's thread): what its callback still hands on.
    std::function<void()> settle;

    bool wait_frames(std::size_t n) {
        std::unique_lock l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return frames_kept >= n; });
    }

    explicit BareWorker(RecorderTimings t, std::uint32_t rate = 16000,
                        std::shared_ptr<audio_toolkit::SharedDetector> detector = nullptr) {
        auto [ctx_tx, ctx_rx] = common::channel<AudioChunk>();
        auto [cmd_tx, cmd_rx] = common::channel<Cmd>();
        chunks = std::move(ctx_tx);
        commands = std::move(cmd_tx);
        audio_toolkit::WorkerContext ctx;
        ctx.stream_rate = rate;
        ctx.detector = std::move(detector);
        ctx.eos_requested = eos;
        ctx.stream_start = std::chrono::steady_clock::now();
        ctx.timings = t;
        ctx.settle_stream = [this] {
            if (settle) settle();
        };
        ctx.frame_callback = [this](std::span<const float> kept, bool) {
            {
                std::lock_guard l(mu);
                frames_kept += kept.size() / kFrame;
            }
            cv.notify_all();
        };
        thread = std::thread([this, ctx, rx = std::move(ctx_rx), crx = std::move(cmd_rx)]() mutable {
            audio_toolkit::recorder_worker_loop(std::move(ctx), rx, crx);
            ended = true;
        });
    }
    ~BareWorker() {
        commands.reset();
        chunks.reset();
        if (thread.joinable()) thread.join();
    }
    common::Receiver<std::vector<float>> send_stop() {
        auto [tx, rx] = common::channel<std::vector<float>>();
        commands.send(CmdStop{tx});
        return std::move(rx);
    }
};

TEST(RecorderWorker, StartAndStopServedFromOneChunkKeepItTheTailAndThePadding) {
    auto t = quick();
    t.chunk_poll = std::chrono::seconds(30); // only a chunk wakes the worker here
    BareWorker w(t);
    // The stream's callback still holds a buffer when the stop comes: it hands it on as it settles.
    w.settle = [&] { w.chunks.send(AudioChunk{ramp(200, 1001.0f), false}); };
    w.commands.send(CmdStart{VadMode::Off, std::chrono::steady_clock::now()});
    auto reply = w.send_stop();
    w.chunks.send(AudioChunk{ramp(1000), false}); // wakes the worker: Start, Stop, then this chunk
    auto samples = reply.recv();
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 3 * kFrame);
    EXPECT_EQ((*samples)[0], 1.0f);
    EXPECT_EQ((*samples)[1199], 1200.0f);
    EXPECT_EQ((*samples)[1200], 0.0f);
}

TEST(RecorderWorker, SilentStreamStillAnswersStopAndShutdown) {
    BareWorker w(quick());
    w.commands.send(CmdStart{VadMode::Off, std::chrono::steady_clock::now()});
    auto reply = w.send_stop(); // no chunk ever comes
    auto samples = reply.recv();
    ASSERT_TRUE(samples);
    EXPECT_TRUE(samples->empty());
    w.commands.send(CmdShutdown{});
    w.thread.join();
    EXPECT_TRUE(w.ended);
    EXPECT_TRUE(w.eos->load());
}

TEST(RecorderWorker, EndsWhenItsCommandChannelCloses) {
    BareWorker w(quick());
    w.chunks.send(AudioChunk{ramp(100), false});
    w.commands.reset();
    w.thread.join(); // the chunk sender is still alive: only the closed command channel ends it
    EXPECT_TRUE(w.ended);
}

TEST(RecorderWorker, ShutdownDuringARecordingAnswersNothing) {
    BareWorker w(quick());
    w.commands.send(CmdStart{VadMode::Off, std::chrono::steady_clock::now()});
    w.chunks.send(AudioChunk{ramp(960), false});
    w.commands.send(CmdShutdown{});
    w.thread.join();
    // A stop sent afterwards finds nobody.
    auto [tx, rx] = common::channel<std::vector<float>>();
    EXPECT_FALSE(w.commands.send(CmdStop{tx}));
}

TEST(RecorderWorker, LateEndMarkerIsIgnoredAndASecondStartEmptiesTheRecording) {
    BareWorker w(quick());
    w.commands.send(CmdStart{VadMode::Off, std::chrono::steady_clock::now()});
    w.chunks.send(AudioChunk{ramp(960), false});
    ASSERT_TRUE(w.wait_frames(2));
    w.chunks.send(AudioChunk::end()); // not asked for: ignored
    w.commands.send(CmdStart{VadMode::Off, std::chrono::steady_clock::now()});
    w.chunks.send(AudioChunk{ramp(480, 5000.0f), false});
    ASSERT_TRUE(w.wait_frames(3));
    auto reply = w.send_stop();
    w.chunks.send(AudioChunk::end());
    auto samples = reply.recv();
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), kFrame);
    EXPECT_EQ((*samples)[0], 5000.0f);
}

// The frames that come with the stop are kept without the model's steps when the run of speech
// keeps them whatever they hold (its hangover outlasts them), and dropped without them when they
// are too few to open a run (the onset takes two speech frames here); else the model decides the
// next one as it decides every frame before them, and the rest is looked at again.
TEST(RecorderWorker, TheStopsFramesSkipTheModelOnlyWhenTheRunKeepsThemAnyway) {
    struct Case {
        const char* what;
        std::deque<int> before, tail; // the model's answers: 1 speech, 0 silence
        std::size_t hangover;
        std::size_t kept_frames;
        int model_steps;
    };
    for (const auto& c : {Case{"a run whose hangover outlasts the tail", {1, 1}, {0, 0}, 3, 4, 2},
                          Case{"a run that ends within the tail", {1, 1}, {0, 0}, 1, 3, 4},
                          Case{"speech that begins in the tail", {0, 0}, {1, 1}, 3, 2, 4},
                          Case{"a tail too short to open a run", {0, 0}, {1}, 3, 0, 2},
                          Case{"a tail that completes an onset", {0, 1}, {1}, 3, 2, 3},
                          Case{"silence that leaves too few frames to open a run", {0, 0}, {0, 1}, 3, 0, 3},
                          Case{"speech that renews the hangover over the rest", {1, 1}, {1, 0}, 1, 4, 3}}) {
        SCOPED_TRACE(c.what);
        auto script = std::make_shared<audio_test::DetectorScript>();
        auto detector = std::make_shared<audio_toolkit::SharedDetector>();
        detector->detector = std::make_unique<SmoothedVad>(std::make_unique<audio_test::ScriptedDetector>(script), 1, 0, 2);
        detector->normal_hangover = c.hangover;
        BareWorker w(quick(), 16000, detector);
        w.commands.send(CmdStart{VadMode::Normal, std::chrono::steady_clock::now()});
        {
            std::lock_guard l(script->mu);
            script->answers = c.before;
            script->answers.insert(script->answers.end(), c.tail.begin(), c.tail.end());
        }
        const auto onset_kept = c.before.front() == 1 ? 2u : 0u;
        w.chunks.send(AudioChunk{std::vector<float>(2 * kFrame, 0.5f), false});
        if (onset_kept > 0) ASSERT_TRUE(w.wait_frames(onset_kept));
        else ASSERT_TRUE(wait_model_steps(*script, 2));
        // The stream's callback still holds the tail's frames when the stop comes.
        w.settle = [&] { w.chunks.send(AudioChunk{std::vector<float>(c.tail.size() * kFrame, 0.25f), false}); };
        auto samples = w.send_stop().recv();
        ASSERT_TRUE(samples);
        EXPECT_EQ(samples->size(), c.kept_frames * kFrame);
        std::lock_guard l(script->mu);
        EXPECT_EQ(script->frames_seen, c.model_steps);
    }
}

struct Rig {
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::unique_ptr<AudioRecorder> recorder;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<float>> levels;
    std::vector<std::pair<std::size_t, bool>> frames; // (length, speech)

    explicit Rig(std::uint32_t rate = 16000, std::uint16_t channels = 1) {
        platform::FakeInputDevice d;
        d.handle = {"mic", "Mic"};
        d.default_config = platform::StreamConfig{channels, rate, SampleFormat::F32, std::nullopt};
        host->set_input_devices({d});
        host->set_default_input("mic");
        recorder = std::make_unique<AudioRecorder>(host, quick());
        recorder->with_level_callback([this](std::vector<float> l) {
            {
                std::lock_guard g(mu);
                levels.push_back(std::move(l));
            }
            cv.notify_all();
        });
        recorder->with_frame_callback([this](std::span<const float> s, bool speech) {
            std::lock_guard g(mu);
            frames.emplace_back(s.size(), speech);
        });
    }
    void push(const std::vector<float>& samples) { host->push_samples("mic", samples); }
    bool wait_levels(std::size_t n) {
        std::unique_lock l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return levels.size() >= n; });
    }
};

TEST(AudioRecorder, ReplyLengthsAreWholeFrames) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t chunk;
        int chunks;
    };
    for (auto c : {Case{16000, 1, 160, 37}, Case{48000, 2, 441 * 2, 50}, Case{44100, 1, 1000, 23}, Case{8000, 1, 333, 10}}) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate, c.channels);
        ASSERT_TRUE(rig.recorder->open(std::nullopt));
        ASSERT_TRUE(rig.recorder->start(VadMode::Off));
        for (int i = 0; i < c.chunks; ++i) rig.push(std::vector<float>(c.chunk, 0.25f));
        rig.host->wait_delivered();
        auto samples = rig.recorder->stop();
        ASSERT_TRUE(samples) << samples.error();
        EXPECT_EQ(samples->size() % kFrame, 0u);
        double seconds = static_cast<double>(c.chunk / c.channels) * c.chunks / c.rate;
        EXPECT_NEAR(static_cast<double>(samples->size()), seconds * 16000, 1024.0);
    }
}

// A stop takes all the sound the stream delivered before it without waiting for the stream's next
// buffer (the next 10 ms fragment, late on a busy machine): here the microphone delivers nothing
// after the stop, and the stop is answered within a limit far shorter than the wait for an end
// marker was (2 s), with every sample of its 37 buffers.
TEST(AudioRecorder, AStopTakesWhatTheStreamDeliveredWithoutWaitingForItsNextBuffer) {
    RecorderTimings t;
    t.chunk_poll = std::chrono::milliseconds(20);
    t.stop_limit = std::chrono::seconds(1);
    platform::FakeInputDevice d;
    d.handle = {"mic", "Mic"};
    d.default_config = platform::StreamConfig{1, 16000, SampleFormat::F32, std::nullopt};
    auto host = std::make_shared<FakeAudioHost>();
    host->set_input_devices({d});
    host->set_default_input("mic");
    AudioRecorder recorder(host, t);
    ASSERT_TRUE(recorder.open(std::nullopt));
    for (int dictation = 0; dictation < 3; ++dictation) {
        ASSERT_TRUE(recorder.start(VadMode::Off));
        for (int i = 0; i < 37; ++i) host->push_samples("mic", std::vector<float>(480, 0.25f));
        host->wait_delivered();
        auto samples = recorder.stop();
        ASSERT_TRUE(samples) << samples.error();
        EXPECT_EQ(samples->size(), 37u * 480u);
    }
}

// A stop asked ahead (as the key's thread asks it while the pipeline is handed on) is answered to
// the next stop with what was recorded up to the question; a recording started after an unanswered
// question drops it, so that its own stop gets its own samples.
TEST(AudioRecorder, AStopAskedAheadIsAnsweredToTheNextStopAndDroppedByTheNextStart) {
    Rig rig;
    ASSERT_TRUE(rig.recorder->open(std::nullopt));
    ASSERT_TRUE(rig.recorder->start(VadMode::Off));
    rig.push(std::vector<float>(2 * kFrame, 0.25f));
    rig.host->wait_delivered();
    ASSERT_TRUE(rig.recorder->request_stop());
    EXPECT_TRUE(rig.recorder->request_stop()) << "asked once, answered once";
    auto first = rig.recorder->stop();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 2 * kFrame);

    ASSERT_TRUE(rig.recorder->start(VadMode::Off));
    rig.push(std::vector<float>(kFrame, 0.25f));
    rig.host->wait_delivered();
    ASSERT_TRUE(rig.recorder->request_stop());
    // Served (the worker has stored what this recording heard) before the next one's sound comes.
    ASSERT_TRUE(test_support::wait_until([&] { return rig.recorder->heard() == kFrame; }));
    ASSERT_TRUE(rig.recorder->start(VadMode::Off)); // nobody took the answer
    rig.push(std::vector<float>(3 * kFrame, 0.5f));
    rig.host->wait_delivered();
    auto third = rig.recorder->stop();
    ASSERT_TRUE(third) << third.error();
    ASSERT_EQ(third->size(), 3 * kFrame);
    EXPECT_EQ(third->front(), 0.5f);
}

TEST(AudioRecorder, LevelsFlowWhileIdleAndFramesOnlyWhileRecording) {
    Rig rig(48000);
    ASSERT_TRUE(rig.recorder->open(std::nullopt));
    for (int i = 0; i < 10; ++i) rig.push(std::vector<float>(480, 0.1f));
    ASSERT_TRUE(rig.wait_levels(2)) << "one level vector per 2048 samples gathered";
    {
        std::lock_guard g(rig.mu);
        EXPECT_TRUE(rig.frames.empty());
    }
    ASSERT_TRUE(rig.recorder->start(VadMode::Off));
    for (int i = 0; i < 10; ++i) rig.push(std::vector<float>(1440, 0.1f));
    rig.host->wait_delivered();
    auto samples = rig.recorder->stop();
    ASSERT_TRUE(samples);
    std::lock_guard g(rig.mu);
    std::size_t handed = 0;
    for (auto [n, speech] : rig.frames) {
        handed += n;
        EXPECT_TRUE(speech) << "unfiltered frames are speech";
    }
    EXPECT_EQ(handed, samples->size()) << "the tap sees exactly what is recorded";
}

TEST(AudioRecorder, DetectorChoosesTheKeptFrames) {
    auto script = std::make_shared<audio_test::DetectorScript>();
    Rig rig;
    rig.recorder->with_vad(std::make_unique<audio_test::ScriptedDetector>(script));
    ASSERT_TRUE(rig.recorder->open(std::nullopt));

    struct Case {
        VadMode mode;
        std::deque<int> answers;
        std::size_t expected_frames;
        std::size_t hangover;
    };
    for (auto c : {Case{VadMode::Normal, {0, 0, 0, 0}, 0, 15}, Case{VadMode::Live, {1, 0, 1, 1}, 3, 90},
                   Case{VadMode::Normal, {-1, 0, -1, 0}, 2, 15}, Case{VadMode::Off, {0, 0, 0, 0}, 4, 0}}) {
        {
            std::lock_guard l(script->mu);
            script->answers = c.answers;
            script->hangovers_set.clear();
            script->resets = 0;
        }
        ASSERT_TRUE(rig.recorder->start(c.mode));
        rig.push(std::vector<float>(4 * kFrame, 0.5f));
        rig.host->wait_delivered();
        auto samples = rig.recorder->stop();
        ASSERT_TRUE(samples);
        EXPECT_EQ(samples->size(), c.expected_frames * kFrame);
        std::lock_guard l(script->mu);
        if (c.mode == VadMode::Off) {
            EXPECT_TRUE(script->hangovers_set.empty());
            EXPECT_EQ(script->resets, 0);
        } else {
            EXPECT_EQ(script->hangovers_set, std::vector<std::size_t>{c.hangover});
            EXPECT_EQ(script->resets, 1);
        }
    }
}

// The recorder keeps a frame whose detector step failed as it comes; the run that the smoothing
// opens next must not pre-roll it a second time.
TEST(AudioRecorder, AFrameWhoseDetectorStepFailedIsRecordedOnce) {
    auto script = std::make_shared<audio_test::DetectorScript>();
    Rig rig;
    rig.recorder->with_vad(std::make_unique<SmoothedVad>(std::make_unique<audio_test::ScriptedDetector>(script), 15, 15, 2));
    ASSERT_TRUE(rig.recorder->open(std::nullopt));
    {
        std::lock_guard l(script->mu);
        script->answers = {0, -1, 1, 1}; // silence, a failed step, then the onset of speech
    }
    ASSERT_TRUE(rig.recorder->start(VadMode::Normal));
    std::vector<float> frames; // frame n carries the value n / 8 throughout
    for (int n = 1; n <= 4; ++n) frames.insert(frames.end(), kFrame, float(n) / 8.0f);
    rig.push(frames);
    rig.host->wait_delivered();
    auto samples = rig.recorder->stop();
    ASSERT_TRUE(samples) << samples.error();
    std::vector<int> recorded;
    for (std::size_t i = 0; i < samples->size(); i += kFrame)
        if (int n = int((*samples)[i] * 8.0f + 0.5f); n != 0) recorded.push_back(n);
    EXPECT_EQ(recorded, (std::vector<int>{2, 1, 3, 4}));
}

TEST(AudioRecorder, HandleLifecycle) {
    Rig rig;
    auto stopped = rig.recorder->stop();
    ASSERT_FALSE(stopped) << "a closed recorder answers at once";
    EXPECT_EQ(stopped.error(), "receiving on a closed channel");
    EXPECT_FALSE(rig.recorder->start(VadMode::Off)) << "a start that cannot capture is an error";
    rig.recorder->close(); // nothing to close

    ASSERT_TRUE(rig.recorder->open(std::nullopt));
    ASSERT_TRUE(rig.host->wait_for_playing("mic"));
    ASSERT_TRUE(rig.recorder->open(platform::DeviceHandle{"other", "Other"})) << "already running";
    EXPECT_EQ(rig.recorder->device()->id, "mic");
    EXPECT_EQ(rig.host->playing_streams("mic"), 1);

    rig.recorder->close();
    EXPECT_EQ(rig.host->playing_streams("mic"), 0);
    EXPECT_FALSE(rig.recorder->is_open());

    // Reopened, the same callbacks serve the new worker.
    ASSERT_TRUE(rig.recorder->open(std::nullopt));
    ASSERT_TRUE(rig.recorder->start(VadMode::Off));
    rig.push(std::vector<float>(kFrame, 0.5f));
    rig.host->wait_delivered();
    ASSERT_TRUE(rig.recorder->stop());
    std::lock_guard g(rig.mu);
    EXPECT_EQ(rig.frames.size(), 1u);
}

// Each command wakes the worker, which otherwise waits for the next buffer of sound: a stop and a
// close are served while the microphone delivers nothing, even by a worker that would look at its
// commands only once an hour on its own.
TEST(AudioRecorder, CommandsAreServedWithoutWaitingForTheNextBuffer) {
    auto timings = quick();
    timings.chunk_poll = std::chrono::hours(1);
    Rig rig;
    rig.recorder = std::make_unique<AudioRecorder>(rig.host, timings);
    ASSERT_TRUE(rig.recorder->open(std::nullopt));
    ASSERT_TRUE(rig.recorder->start(VadMode::Off));
    rig.push(std::vector<float>(4 * kFrame, 0.5f));
    rig.host->wait_delivered();
    auto samples = rig.recorder->stop();
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(samples->size(), 4 * kFrame);
    rig.recorder->close();
    EXPECT_FALSE(rig.recorder->is_open());
    EXPECT_EQ(rig.host->playing_streams("mic"), 0);
}

TEST(AudioRecorder, DroppingTheRecorderEndsItsWorker) {
    Rig rig;
    ASSERT_TRUE(rig.recorder->open(std::nullopt));
    ASSERT_TRUE(rig.recorder->start(VadMode::Off));
    rig.recorder.reset();
    EXPECT_EQ(rig.host->playing_streams("mic"), 0);
}

TEST(AudioRecorder, OpenFailures) {
    Rig rig;
    rig.host->set_default_input(std::nullopt);
    auto none = rig.recorder->open(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No input device found");

    platform::FakeInputDevice refused;
    refused.handle = {"mic", "Mic"};
    refused.play_error = "Access Is Denied (0x80070005)";
    rig.host->set_input_devices({refused});
    auto denied = rig.recorder->open(refused.handle);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, audio_toolkit::RecorderError::Kind::PermissionDenied);
    EXPECT_EQ(denied.error().message, "Failed to start microphone stream: Access Is Denied (0x80070005)");
    EXPECT_FALSE(rig.recorder->is_open());

    // The worker ends before its loop when the stream's rate cannot be resampled.
    platform::FakeInputDevice zero;
    zero.handle = {"mic", "Mic"};
    zero.default_config = platform::StreamConfig{1, 0, SampleFormat::F32, std::nullopt};
    rig.host->set_input_devices({zero});
    ASSERT_TRUE(rig.recorder->open(zero.handle));
    auto samples = rig.recorder->stop();
    EXPECT_FALSE(samples);
}

TEST(AudioRecorder, PermissionErrorsAreRecognised) {
    struct Case {
        const char* text;
        bool denied;
    };
    for (auto c : {Case{"Access is denied.", true}, Case{"ACCESS IS DENIED", true}, Case{"permission Denied", true},
                   Case{"hresult 0x80070005", true}, Case{"device busy", false}, Case{"access denied", false}})
        EXPECT_EQ(audio_toolkit::is_permission_denied_error(c.text), c.denied) << c.text;
}

} // namespace
