// Feedback sounds: which file, which device, what is played.
#include "audio_feedback/audio_feedback.h"
#include "common/files.h"
#include "platform/fake_audio_host.h"
#include "support/log_capture.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace corvane;
using audio_feedback::SoundType;
using platform::FakeAudioHost;
using platform::FakeOutputDevice;
using Level = common::log::Level;
namespace fs = std::filesystem;

FakeOutputDevice output(std::string id, std::optional<std::string> name,
                        platform::StreamConfig config = {2, 48000, platform::SampleFormat::F32, std::nullopt}) {
    FakeOutputDevice d;
    d.handle = {std::move(id), std::move(name)};
    d.default_config = config;
    return d;
}

struct Rig {
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    AppSettings settings = default_app_settings();
    test_support::TempDir data;
    AudioEnv env;

    Rig() {
        env.host = host;
        env.settings = [this] { return settings; };
        env.dirs.data_dir = data.path();
        env.dirs.resource_dir = test_support::source_dir();
        host->set_output_devices({output("spk", "Speakers"),
                                  output("usb", "USB Headset", {1, 16000, platform::SampleFormat::F32, std::nullopt}),
                                  output("usb2", "USB Headset")});
        host->set_default_output("spk");
    }
    fs::path resource(std::string_view name) const { return test_support::source_dir() / "resources" / name; }
};

float peak(const std::vector<float>& v) {
    float m = 0.0f;
    for (float x : v) m = std::max(m, std::abs(x));
    return m;
}

TEST(FeedbackSounds, ResolvesTheThemeFile) {
    Rig rig;
    struct Case {
        SoundTheme theme;
        SoundType type;
        fs::path expected;
    };
    std::vector<Case> cases = {
        {SoundTheme::Marimba, SoundType::Start, rig.resource("marimba_start.wav")},
        {SoundTheme::Marimba, SoundType::Stop, rig.resource("marimba_stop.wav")},
        {SoundTheme::Pop, SoundType::Start, rig.resource("pop_start.wav")},
        {SoundTheme::Pop, SoundType::Stop, rig.resource("pop_stop.wav")},
        {SoundTheme::Custom, SoundType::Start, rig.data.path() / "custom_start.wav"},
        {SoundTheme::Custom, SoundType::Stop, rig.data.path() / "custom_stop.wav"},
        {SoundTheme::Custom, SoundType::ExpanderDing, rig.resource("expand.wav")},
        {SoundTheme::Pop, SoundType::ExpanderDing, rig.resource("expand.wav")},
    };
    for (const auto& c : cases) {
        auto p = audio_feedback::resolve_feedback_sound_path(rig.env, c.theme, c.type);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, c.expected);
        if (c.theme != SoundTheme::Custom || c.type == SoundType::ExpanderDing) {
            EXPECT_TRUE(fs::exists(*p)) << *p;
        }
    }
    rig.env.dirs.data_dir = common::err("no home");
    EXPECT_FALSE(audio_feedback::resolve_feedback_sound_path(rig.env, SoundTheme::Custom, SoundType::Start));
    rig.env.dirs.resource_dir.reset();
    EXPECT_FALSE(audio_feedback::resolve_feedback_sound_path(rig.env, SoundTheme::Pop, SoundType::Start));
}

TEST(FeedbackSounds, ChoosesTheOutputDeviceByExactName) {
    struct Case {
        const char* label;
        std::optional<std::string> selected;
        std::string device;
        std::vector<std::string> warnings;
    };
    std::vector<Case> cases = {
        {"absent", std::nullopt, "spk", {}},
        {"Default", "Default", "spk", {}},
        {"named as before names were distinct: the first of that description", "USB Headset", "usb", {}},
        {"the second of two with one description", "USB Headset (usb2)", "usb2", {}},
        {"empty name", "", "spk", {"Device '' not found, using default device"}},
        {"other letter case", "usb headset", "spk", {"Device 'usb headset' not found, using default device"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::LogCapture logs;
        Rig rig;
        rig.settings.selected_output_device = c.selected;
        ASSERT_TRUE(audio_feedback::play_wav_on_output_device(rig.env, rig.resource("pop_start.wav")));
        auto played = rig.host->playbacks();
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].device_id, c.device);
        EXPECT_EQ(logs.messages(Level::Warn, "corvane::audio_feedback"), c.warnings);
        bool default_line = !logs.messages(Level::Debug, "corvane::audio_feedback").empty();
        EXPECT_EQ(default_line, !c.selected || *c.selected == "Default");
    }
}

TEST(FeedbackSounds, DeviceSearchFailuresEndThePlayback) {
    Rig rig;
    rig.settings.selected_output_device = "USB Headset";
    rig.host->set_output_listing_error("server gone");
    auto r = audio_feedback::play_wav_on_output_device(rig.env, rig.resource("pop_start.wav"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "server gone");

    rig.host->set_output_listing_error(std::nullopt);
    rig.host->set_output_devices({output("x", std::nullopt), output("usb", "USB Headset")});
    EXPECT_FALSE(audio_feedback::play_wav_on_output_device(rig.env, rig.resource("pop_start.wav")))
        << "an unreadable name before the match is not skipped";

    rig.settings.selected_output_device.reset();
    rig.host->set_default_output(std::nullopt);
    EXPECT_FALSE(audio_feedback::play_wav_on_output_device(rig.env, rig.resource("pop_start.wav")));
    EXPECT_TRUE(rig.host->playbacks().empty());
}

TEST(FeedbackSounds, ConvertsToTheStreamAndAppliesTheVolume) {
    Rig base;
    ASSERT_TRUE(audio_feedback::play_wav_on_output_device(base.env, base.resource("marimba_start.wav")));
    auto full = base.host->playbacks().at(0);
    // 44.1 kHz mono file on a 48 kHz stereo stream.
    ASSERT_EQ(full.config.channels, 2);
    EXPECT_NEAR(static_cast<double>(full.samples.size()), 0.52 * 48000 * 2, 200.0);
    for (std::size_t i = 0; i + 1 < full.samples.size(); i += 2) ASSERT_EQ(full.samples[i], full.samples[i + 1]);
    const float p = peak(full.samples);
    ASSERT_GT(p, 0.2f);

    for (float volume : {0.0f, 0.5f, 2.0f}) {
        Rig rig;
        rig.settings.audio_feedback_volume = volume;
        ASSERT_TRUE(audio_feedback::play_wav_on_output_device(rig.env, rig.resource("marimba_start.wav")));
        auto played = rig.host->playbacks().at(0);
        EXPECT_EQ(played.samples.size(), full.samples.size()) << "the whole sound is played at any volume";
        EXPECT_NEAR(peak(played.samples), p * volume, 1e-4) << volume;
    }
}

TEST(FeedbackSounds, FailuresAreLoggedWithThePath) {
    test_support::LogCapture logs;
    Rig rig;
    auto missing = rig.data.path() / "custom_start.wav";
    audio_feedback::play_sound_file(rig.env, missing);
    ASSERT_TRUE(common::write_file_atomic(rig.data.path() / "custom_stop.wav", "this is not audio"));
    audio_feedback::play_sound_file(rig.env, rig.data.path() / "custom_stop.wav");
    auto errors = logs.messages(Level::Error, "corvane::audio_feedback");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Failed to play sound '" + missing.string() + "': No such file or directory (os error 2)");
    EXPECT_TRUE(errors[1].starts_with("Failed to play sound '" + (rig.data.path() / "custom_stop.wav").string() + "': "));
    EXPECT_TRUE(rig.host->playbacks().empty());
}

TEST(FeedbackSounds, StartSoundOnlyWhenFeedbackIsOn) {
    test_support::LogCapture logs;
    Rig rig;
    rig.settings.audio_feedback = false;
    audio_feedback::play_feedback_sound_blocking(rig.env);
    EXPECT_TRUE(rig.host->playbacks().empty());
    EXPECT_TRUE(logs.records().empty());

    rig.settings.audio_feedback = true;
    rig.settings.sound_theme = SoundTheme::Pop;
    rig.settings.selected_output_device = "USB Headset";
    audio_feedback::play_feedback_sound_blocking(rig.env);
    auto played = rig.host->playbacks();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].device_id, "usb");
    EXPECT_NEAR(static_cast<double>(played[0].samples.size()), 0.07 * 16000, 20.0);
}

} // namespace
