// The audio subsystem against a real PulseAudio server started by the test: capture from a named
// source through the recording manager with the published voice-activity model, a feedback sound
// played to a null sink, and the output mute.
#include "actions/transcribe_action.h"
#include "audio_feedback/audio_feedback.h"
#include "audio_toolkit/audio/input_stream.h"
#include "commands/audio.h"
#include "common/files.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/pulse_audio_host.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/pulse_server.h"
#include "support/recording_emitter.h"
#include "support/scoped_env.h"
#include "support/slow_server_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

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

    struct Heard {
        float loudest = 0.0f;
        std::size_t samples = 0;
    };
    // What the monitor source hears while the start sound plays on the output the settings choose.
    Heard feedback_heard_on(const std::string& monitor_source) {
        std::atomic<float> loudest{0.0f};
        std::atomic<std::size_t> heard{0};
        auto monitor = host_->build_input_stream(
            platform::DeviceHandle{monitor_source, std::nullopt},
            platform::StreamConfig{1, 48000, platform::SampleFormat::F32, std::nullopt},
            [&](std::span<const std::byte> bytes) {
                for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                    float v;
                    std::memcpy(&v, bytes.data() + i, 4);
                    if (std::abs(v) > loudest.load()) loudest = std::abs(v);
                }
                heard += bytes.size() / 4;
            },
            nullptr);
        EXPECT_TRUE(monitor) << monitor.error();
        if (!monitor || !(*monitor)->play()) return {};
        auto path = audio_feedback::resolve_feedback_sound_path(env_, SoundTheme::Marimba, audio_feedback::SoundType::Start);
        EXPECT_TRUE(path);
        if (!path) return {};
        auto played = audio_feedback::play_wav_on_output_device(env_, *path);
        EXPECT_TRUE(played) << played.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        monitor->reset();
        return {loudest.load(), heard.load()};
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
        for (const auto& line : logs.messages(common::log::Level::Error, "corvane::audio_toolkit::audio::input_stream"))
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

// The host's questions (devices, defaults, configurations) share one connection, kept from the
// first on: a question is a round trip, not a connection of its own. A server that went away and
// came back, or one that left a question unanswered, gets a new connection at the next question.
TEST_F(PulseAudio, QuestionsShareOneConnectionThatIsReplacedWhenItFails) {
    test_support::TempDir dir;
    test_support::SlowServerLink link(server_->address(), dir / "link", std::chrono::milliseconds(0));
    test_support::ScopedEnv client_config;
    client_config.set("PULSE_CLIENTCONFIG", link.client_config().string());
    platform::PulseAudioOptions opt;
    opt.server = link.address();
    opt.timeout = std::chrono::milliseconds(1000);
    auto host = platform::make_pulse_audio_host(opt);
    auto ask = [&] {
        auto inputs = audio_toolkit::list_input_devices(*host);
        ASSERT_TRUE(inputs) << inputs.error();
        auto config = host->default_input_config(inputs->front().device);
        ASSERT_TRUE(config) << config.error();
        ASSERT_TRUE(host->output_devices());
        ASSERT_TRUE(host->default_output_muted());
    };
    ask();
    ask();
    EXPECT_EQ(link.connections(), 1) << "one connection for all the questions";

    server_->crash_and_restart();
    ASSERT_TRUE(server_->error().empty()) << server_->error();
    ask();
    EXPECT_EQ(link.connections(), 2) << "a new one after the server came back";

    server_->freeze();
    auto unanswered = host->input_devices();
    server_->thaw();
    ASSERT_FALSE(unanswered);
    EXPECT_TRUE(platform::is_sound_server_error(unanswered.error())) << unanswered.error();
    ask();
    EXPECT_EQ(link.connections(), 3) << "a new one after a question went unanswered";
}

// A sound server that is not running, or that hangs, is named as the cause of a failed start,
// which is no missing microphone; and the start waits for it once, not again for a retry, also
// when the microphone is chosen by name.
TEST_F(PulseAudio, AnUnreachableSoundServerIsNamedAfterOneWait) {
    constexpr auto kTimeout = std::chrono::milliseconds(1000);
    platform::PulseAudioOptions opt;
    opt.server = server_->address();
    opt.timeout = kTimeout;
    env_.host = platform::make_pulse_audio_host(opt);
    struct Case {
        const char* label;
        std::optional<std::string> microphone;
        bool hung; // else not running
    };
    for (const auto& c : {Case{"hung, default microphone", std::nullopt, true},
                          Case{"hung, named microphone", "VemtraTestMic", true},
                          Case{"not running", "VemtraTestMic", false}}) {
        SCOPED_TRACE(c.label);
        set([&](AppSettings& s) { s.selected_microphone = c.microphone; });
        auto manager = AudioRecordingManager::create(env_, nullptr);
        ASSERT_TRUE(manager) << manager.error();
        ASSERT_TRUE((*manager)->ensure_recorder()); // only the server is waited for below
        if (c.hung)
            server_->freeze();
        else
            server_->crash();
        const auto started = std::chrono::steady_clock::now();
        auto r = (*manager)->try_start_recording("transcribe", audio_toolkit::VadMode::Off);
        const auto waited = std::chrono::steady_clock::now() - started;
        if (c.hung)
            server_->thaw();
        else
            server_->restart();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Failed to open recorder: Cannot connect to the sound server: ")) << r.error();
        EXPECT_EQ(recording_error_type(r.error()), "sound_server_unavailable");
        EXPECT_LT(waited, kTimeout * 1.8) << "one connection time-out, not two";
        ASSERT_TRUE(server_->error().empty()) << server_->error();
    }
}

// Writes the bytes into a pipe source's FIFO as the server takes them, until all are written or
// stop() is called.
class FifoWriter {
public:
    FifoWriter(std::filesystem::path fifo, std::vector<std::uint8_t> bytes)
        : thread_([this, fifo = std::move(fifo), bytes = std::move(bytes)] {
              int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd < 0) return;
              for (std::size_t off = 0; off < bytes.size() && !stop_.load();) {
                  ssize_t n = write(fd, bytes.data() + off, std::min<std::size_t>(bytes.size() - off, 3840));
                  if (n > 0)
                      off += static_cast<std::size_t>(n);
                  else
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              close(fd);
              written_ = true;
          }) {}
    ~FifoWriter() { stop(); }
    // Waits until every byte is in the pipe (the server has read all but what the pipe holds).
    bool wait_written() const {
        return test_support::eventually([&] { return written_.load(); }, std::chrono::seconds(30));
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> written_{false};
    std::thread thread_;
};

// A recording (nothing filtered) during which the speech fixture is written into a pipe source's
// FIFO; it ends once all of the speech is in the pipe. None when it could not be made.
std::optional<std::vector<float>> record_fed_speech(AudioRecordingManager& m, const std::filesystem::path& fifo) {
    auto speech = common::read_file(test_support::fixtures_dir() / "speech_48k_stereo.raw");
    if (!speech || !m.try_start_recording("transcribe", audio_toolkit::VadMode::Off)) return std::nullopt;
    FifoWriter writer(fifo, std::vector<std::uint8_t>(speech->begin(), speech->end()));
    const bool written = writer.wait_written();
    auto samples = m.stop_recording("transcribe", m.operation_generation());
    writer.stop();
    if (!written) return std::nullopt;
    return samples;
}

double rms(const std::vector<float>& samples) {
    double energy = 0;
    for (float x : samples) energy += static_cast<double>(x) * x;
    return samples.empty() ? 0.0 : std::sqrt(energy / static_cast<double>(samples.size()));
}

// Two microphones, and two outputs, that describe themselves alike get distinct names: the second
// of each can be chosen and is the one used, and a choice stored as the bare description (as names
// were before) still finds the first.
TEST_F(PulseAudio, DevicesThatShareADescriptionCanEachBeChosen) {
    test_support::TempDir dir;
    for (const std::string n : {"1", "2"}) {
        ASSERT_EQ(server_->pactl({"load-module", "module-pipe-source", "source_name=usbmic" + n,
                                  "file=" + (dir / ("usb" + n + ".fifo")).string(), "format=s16le", "rate=48000",
                                  "channels=2", "source_properties=device.description=USB-Mic"}),
                  0);
        ASSERT_EQ(server_->pactl({"load-module", "module-null-sink", "sink_name=usbout" + n,
                                  "sink_properties=device.description=USB-Out"}),
                  0);
    }
    auto inputs = audio_toolkit::list_input_devices(*host_);
    ASSERT_TRUE(inputs) << inputs.error();
    std::vector<std::string> names;
    for (const auto& d : *inputs) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"VemtraTestMic", "USB-Mic (usbmic1)", "USB-Mic (usbmic2)"}));
    auto outputs = host_->output_devices();
    ASSERT_TRUE(outputs) << outputs.error();
    names.clear();
    for (const auto& d : *outputs) names.push_back(d.name.value_or("?"));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
              (std::vector<std::string>{"USB-Out (usbout1)", "USB-Out (usbout2)"}));

    // The second microphone records; only it hears speech.
    set([](AppSettings& s) { s.selected_microphone = "USB-Mic (usbmic2)"; });
    auto manager = AudioRecordingManager::create(env_, nullptr);
    ASSERT_TRUE(manager) << manager.error();
    auto samples = record_fed_speech(**manager, dir / "usb2.fifo");
    ASSERT_TRUE(samples);
    EXPECT_GT(rms(*samples), 0.02) << "the speech fed to the second microphone was recorded";

    // A choice stored as the bare description finds the first of them.
    DeviceCache cache;
    AppSettings stored = default_app_settings();
    stored.selected_microphone = "USB-Mic";
    auto first = resolve_input_device(*host_, cache, stored, [] { return false; });
    ASSERT_TRUE(first && *first) << "found";
    EXPECT_EQ((*first)->id, "usbmic1");

    // The feedback sound goes to the second output.
    set([](AppSettings& s) { s.selected_output_device = "USB-Out (usbout2)"; });
    EXPECT_GT(feedback_heard_on("usbout2.monitor").loudest, 0.1f) << "the second output's monitor heard the sound";
}

// A microphone and an output chosen while another device shared their description ("USB-Mic
// (usbmic2)") stay the chosen ones once that twin has gone (the program started anew), although
// their listed names lose the server name then. A chosen microphone that has gone itself is replaced
// by the system default, and the manager names both.
TEST_F(PulseAudio, AChosenDeviceIsFoundByItsServerNameWhenItsTwinHasGone) {
    test_support::TempDir dir;
    ASSERT_EQ(server_->pactl({"set-default-source", "testsrc"}), 0);
    std::map<std::string, std::string> modules; // device -> module index
    auto load = [&](const std::string& device, std::vector<std::string> args) {
        std::string index;
        args.insert(args.begin(), "load-module");
        ASSERT_EQ(server_->pactl(args, &index), 0);
        modules[device] = index.substr(0, index.find('\n'));
    };
    for (const std::string n : {"1", "2"}) {
        load("usbmic" + n, {"module-pipe-source", "source_name=usbmic" + n, "file=" + (dir / ("usb" + n + ".fifo")).string(),
                            "format=s16le", "rate=48000", "channels=2", "source_properties=device.description=USB-Mic"});
        load("usbout" + n, {"module-null-sink", "sink_name=usbout" + n, "sink_properties=device.description=USB-Out"});
    }
    set([](AppSettings& s) {
        s.selected_microphone = "USB-Mic (usbmic2)";
        s.selected_output_device = "USB-Out (usbout2)";
    });
    for (const char* twin : {"usbmic1", "usbout1"}) ASSERT_EQ(server_->pactl({"unload-module", modules[twin]}), 0);
    auto inputs = audio_toolkit::list_input_devices(*host_);
    ASSERT_TRUE(inputs) << inputs.error();
    ASSERT_EQ(inputs->back().name, "USB-Mic") << "alone, the microphone is listed by its description";

    auto manager = AudioRecordingManager::create(env_, nullptr);
    ASSERT_TRUE(manager) << manager.error();
    auto& m = **manager;
    auto samples = record_fed_speech(m, dir / "usb2.fifo");
    ASSERT_TRUE(samples);
    EXPECT_GT(rms(*samples), 0.02) << "the speech fed to the chosen microphone was recorded";
    EXPECT_FALSE(m.microphone_substitute());
    EXPECT_GT(feedback_heard_on("usbout2.monitor").loudest, 0.1f) << "the sound went to the chosen output";

    // The chosen microphone goes too: the system default records, and that is said.
    ASSERT_EQ(server_->pactl({"unload-module", modules["usbmic2"]}), 0);
    auto again = AudioRecordingManager::create(env_, nullptr);
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE((*again)->try_start_recording("transcribe", audio_toolkit::VadMode::Off));
    ASSERT_TRUE((*again)->stop_recording("transcribe", (*again)->operation_generation()));
    EXPECT_EQ((*again)->microphone_substitute(), (MicrophoneSubstitute{"USB-Mic (usbmic2)", "VemtraTestMic"}));
}

// A microphone chosen from the list while no other device had its description stays the chosen
// one when a twin appears and comes first in the server's order (plugged in, then the chosen one
// plugged in again): the list's entry stores the device by the server's name of it.
TEST_F(PulseAudio, AMicrophoneChosenAloneStaysChosenWhenATwinComesFirst) {
    test_support::TempDir dir;
    std::map<std::string, std::string> modules; // device -> module index
    auto load = [&](const std::string& device, const std::string& fifo) {
        std::string index;
        ASSERT_EQ(server_->pactl({"load-module", "module-pipe-source", "source_name=" + device, "file=" + (dir / fifo).string(),
                                  "format=s16le", "rate=48000", "channels=2", "source_properties=device.description=USB-Mic"},
                                 &index),
                  0);
        modules[device] = index.substr(0, index.find('\n'));
    };
    load("usbmic2", "usb2.fifo");
    auto listed = commands::list_microphones(*host_, std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    const auto entry = std::find_if(listed->begin(), listed->end(), [](const auto& d) { return d.name == "USB-Mic"; });
    ASSERT_NE(entry, listed->end());
    const std::string chosen = entry->choice; // what the Dictation page's dropdown stores
    set([&](AppSettings& s) { s.selected_microphone = chosen; });

    load("usbmic1", "usb1.fifo");
    ASSERT_EQ(server_->pactl({"unload-module", modules["usbmic2"]}), 0);
    load("usbmic2", "usb2-again.fifo");
    auto inputs = audio_toolkit::list_input_devices(*host_);
    ASSERT_TRUE(inputs) << inputs.error();
    std::vector<std::string> names;
    for (const auto& d : *inputs) names.push_back(d.name);
    ASSERT_EQ(names, (std::vector<std::string>{"VemtraTestMic", "USB-Mic (usbmic1)", "USB-Mic (usbmic2)"}));

    auto manager = AudioRecordingManager::create(env_, nullptr);
    ASSERT_TRUE(manager) << manager.error();
    auto samples = record_fed_speech(**manager, dir / "usb2-again.fifo");
    ASSERT_TRUE(samples);
    EXPECT_GT(rms(*samples), 0.02) << "the speech fed to the chosen microphone was recorded";
    EXPECT_FALSE((*manager)->microphone_substitute());
    listed = commands::list_microphones(*host_, chosen);
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& d : *listed) EXPECT_EQ(d.selected, d.name == "USB-Mic (usbmic2)") << d.name;
}

TEST_F(PulseAudio, FeedbackSoundPlaysToTheSink) {
    const auto heard = feedback_heard_on("testsink.monitor");
    EXPECT_GT(heard.loudest, 0.1f) << "the sink's monitor heard the sound";
    EXPECT_GT(heard.samples, 48000u / 4);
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
