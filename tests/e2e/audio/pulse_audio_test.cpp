// The audio subsystem against a real PulseAudio server started by the test: capture from a named
// source through the recording manager with the published voice-activity model, a feedback sound
// played to a null sink, and the output mute.
#include "audio_feedback/audio_feedback.h"
#include "audio_toolkit/audio/input_stream.h"
#include "common/files.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/pulse_audio_host.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/pulse_server.h"
#include "support/recording_emitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using namespace corvane;

class PulseAudio : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test_support::PulseServer>();
        ASSERT_TRUE(server_->error().empty()) << server_->error();
        platform::PulseAudioOptions opt;
        opt.server = server_->address();
        opt.client_name = "vemtra-test";
        host_ = platform::make_pulse_audio_host(opt);
        settings_ = default_app_settings();
        env_.host = host_;
        env_.settings = [this] {
            std::lock_guard l(mu_);
            return settings_;
        };
        env_.dirs.resource_dir = test_support::source_dir();
        env_.emitter = emitter_;
        env_.overlay_enabled = [] { return true; };
    }
    void set(const std::function<void(AppSettings&)>& change) {
        std::lock_guard l(mu_);
        change(settings_);
    }
    bool sink_muted() {
        std::string out;
        EXPECT_EQ(server_->pactl({"get-sink-mute", "testsink"}, &out), 0);
        return out.find("yes") != std::string::npos;
    }

    std::unique_ptr<test_support::PulseServer> server_;
    std::shared_ptr<platform::AudioHost> host_;
    std::shared_ptr<test_support::RecordingEmitter> emitter_ = std::make_shared<test_support::RecordingEmitter>();
    std::mutex mu_;
    AppSettings settings_;
    AudioEnv env_;
};

TEST_F(PulseAudio, ListsSourcesAndSinksByTheirNames) {
    auto inputs = audio_toolkit::list_input_devices(*host_);
    ASSERT_TRUE(inputs) << inputs.error();
    std::vector<std::string> names;
    for (const auto& d : *inputs) names.push_back(d.name);
    EXPECT_EQ(names, std::vector<std::string>{"VemtraTestMic"}) << "monitors of playback devices are no inputs";
    auto outputs = host_->output_devices();
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_EQ(outputs->front().id, "testsink");
    ASSERT_TRUE(host_->default_output_device());
}

TEST_F(PulseAudio, RecordsSpeechFromTheNamedSourceAndKeepsWhatTheDetectorHeard) {
    set([](AppSettings& s) { s.selected_microphone = "VemtraTestMic"; });
    auto manager = AudioRecordingManager::create(env_, nullptr);
    ASSERT_TRUE(manager) << manager.error();
    auto& m = **manager;

    auto speech = common::read_file(test_support::fixtures_dir() / "speech_48k_stereo.raw");
    ASSERT_TRUE(speech);
    const std::size_t second = 48000 * 2 * 2;
    std::vector<std::uint8_t> fed(second, 0); // one second of silence, the speech, one more second
    fed.insert(fed.end(), speech->begin(), speech->end());
    fed.insert(fed.end(), second, 0);
    const double speech_seconds = static_cast<double>(speech->size()) / second;

    ASSERT_TRUE(m.try_start_recording("transcribe", audio_toolkit::VadMode::Normal));
    EXPECT_TRUE(m.is_open());
    server_->feed(fed);
    server_->join_feed();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server's own buffer drains
    auto samples = m.stop_recording("transcribe", m.operation_generation());
    ASSERT_TRUE(samples);
    EXPECT_FALSE(m.is_open());

    const double kept_seconds = static_cast<double>(samples->size()) / 16000.0;
    RecordProperty("speech_seconds", std::to_string(speech_seconds));
    RecordProperty("kept_seconds", std::to_string(kept_seconds));
    EXPECT_EQ(samples->size() % 480, 0u);
    EXPECT_GT(kept_seconds, speech_seconds * 0.6) << "the speech is kept";
    EXPECT_LT(kept_seconds, speech_seconds + 1.2) << "most of the silence around it is cut";
    double energy = 0;
    for (float x : *samples) energy += static_cast<double>(x) * x;
    EXPECT_GT(std::sqrt(energy / static_cast<double>(samples->size())), 0.02) << "what is kept is sound";
    EXPECT_FALSE(emitter_->named("mic-level").empty()) << "the overlay's meter moved";
}

// The sound server dies during a dictation and comes back: the next dictation (the microphone is
// always on) opens the microphone again and records the speech instead of nothing.
TEST_F(PulseAudio, AfterTheServerCameBackTheNextDictationRecordsSpeech) {
    set([](AppSettings& s) {
        s.selected_microphone = "VemtraTestMic";
        s.always_on_microphone = true;
    });
    auto manager = AudioRecordingManager::create(env_, nullptr);
    ASSERT_TRUE(manager) << manager.error();
    auto& m = **manager;
    test_support::LogCapture logs;
    ASSERT_TRUE(m.try_start_recording("transcribe", audio_toolkit::VadMode::Off));
    server_->crash_and_restart();
    ASSERT_TRUE(server_->error().empty()) << server_->error();
    ASSERT_TRUE(test_support::eventually([&] {
        for (const auto& line : logs.messages(common::log::Level::Error, "corvane_app_lib::audio_toolkit::audio::recorder"))
            if (line.starts_with("Stream error: ")) return true;
        return false;
    })) << "the stream's loss was reported";
    ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation())); // the interrupted dictation

    auto speech = common::read_file(test_support::fixtures_dir() / "speech_48k_stereo.raw");
    ASSERT_TRUE(speech);
    std::vector<std::uint8_t> fed(speech->begin(), speech->end());
    const double speech_seconds = static_cast<double>(speech->size()) / (48000 * 2 * 2);
    ASSERT_TRUE(m.try_start_recording("transcribe", audio_toolkit::VadMode::Normal));
    server_->feed(fed);
    server_->join_feed();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server's own buffer drains
    auto samples = m.stop_recording("transcribe", m.operation_generation());
    ASSERT_TRUE(samples);
    EXPECT_GT(static_cast<double>(samples->size()) / 16000.0, speech_seconds * 0.6) << "the speech is recorded";
}

TEST_F(PulseAudio, FeedbackSoundPlaysToTheSink) {
    std::atomic<float> loudest{0.0f};
    std::atomic<std::size_t> heard{0};
    platform::StreamConfig config{1, 48000, platform::SampleFormat::F32, std::nullopt};
    auto monitor = host_->build_input_stream(
        platform::DeviceHandle{"testsink.monitor", std::nullopt}, config,
        [&](std::span<const std::byte> bytes) {
            for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                float v;
                std::memcpy(&v, bytes.data() + i, 4);
                if (std::abs(v) > loudest.load()) loudest = std::abs(v);
            }
            heard += bytes.size() / 4;
        },
        nullptr);
    ASSERT_TRUE(monitor) << monitor.error();
    ASSERT_TRUE((*monitor)->play());

    auto path = audio_feedback::resolve_feedback_sound_path(env_, SoundTheme::Marimba, audio_feedback::SoundType::Start);
    ASSERT_TRUE(path);
    auto played = audio_feedback::play_wav_on_output_device(env_, *path);
    ASSERT_TRUE(played) << played.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    monitor->reset();
    EXPECT_GT(loudest.load(), 0.1f) << "the sink's monitor heard the sound";
    EXPECT_GT(heard.load(), 48000u / 4);
}

TEST_F(PulseAudio, MuteWhileRecordingTogglesAndRestoresTheEndpoint) {
    set([](AppSettings& s) {
        s.selected_microphone = "VemtraTestMic";
        s.mute_while_recording = true;
    });
    ASSERT_TRUE(host_->set_default_output_mute(true));
    EXPECT_TRUE(sink_muted());
    EXPECT_EQ(host_->default_output_muted().value(), true);
    ASSERT_TRUE(host_->set_default_output_mute(false));
    EXPECT_FALSE(sink_muted());

    auto manager = AudioRecordingManager::create(env_, nullptr);
    ASSERT_TRUE(manager);
    auto& m = **manager;
    for (bool user_muted : {false, true}) {
        SCOPED_TRACE(user_muted);
        ASSERT_EQ(server_->pactl({"set-sink-mute", "testsink", user_muted ? "1" : "0"}), 0);
        ASSERT_TRUE(m.try_start_recording("transcribe", audio_toolkit::VadMode::Off));
        m.apply_mute(m.mute_ticket("transcribe"));
        EXPECT_TRUE(sink_muted());
        m.remove_mute();
        ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
        EXPECT_EQ(sink_muted(), user_muted) << "the endpoint is back as it was";
    }
}

} // namespace
