// The single-frame detector on the published model (speech against silence) and on a probe model
// that shows what happens to the recurrent state.
#include "audio_toolkit/audio/silero_vad.h"
#include "support/paths.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace corvane::audio_toolkit;
namespace fs = std::filesystem;

fs::path vad_model() { return test_support::source_dir() / "resources/models/silero_vad_v4.onnx"; }
fs::path probe_model() { return test_support::fixtures_dir() / "vad_probe.onnx"; }

std::vector<float> read_wav(const fs::path& p) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << p;
    if (!f) return {};
    std::vector<float> v(static_cast<std::size_t>(info.frames));
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    return v;
}

std::vector<std::vector<float>> frames_of(const std::vector<float>& s) {
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i + kVadFrameSamples <= s.size(); i += kVadFrameSamples)
        out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(i + kVadFrameSamples));
    return out;
}

TEST(SileroVad, HearsSpeechAndNotSilence) {
    auto vad = SileroVad::create(vad_model());
    ASSERT_TRUE(vad) << vad.error();
    auto speech = frames_of(read_wav(test_support::fixtures_dir() / "speech_16k.wav"));
    ASSERT_GT(speech.size(), 100u);
    std::size_t voiced = 0;
    for (const auto& f : speech) voiced += (*vad)->is_speech(f).value() ? 1 : 0;
    EXPECT_GT(voiced, speech.size() / 3) << voiced << " of " << speech.size();

    (*vad)->reset();
    std::size_t heard = 0;
    for (int i = 0; i < 100; ++i) heard += (*vad)->is_speech(std::vector<float>(kVadFrameSamples, 0.0f)).value();
    EXPECT_EQ(heard, 0u) << "digital silence";
    (*vad)->reset();
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    heard = 0;
    for (int i = 0; i < 100; ++i) {
        std::vector<float> hiss(kVadFrameSamples);
        for (auto& x : hiss) x = noise(rng);
        heard += (*vad)->is_speech(hiss).value();
    }
    EXPECT_LT(heard, 5u) << "faint noise";
}

TEST(SileroVad, WrongFrameLengthFailsAndLeavesTheStateAlone) {
    auto a = SileroVad::create(vad_model());
    auto b = SileroVad::create(vad_model());
    ASSERT_TRUE(a && b);
    auto speech = frames_of(read_wav(test_support::fixtures_dir() / "speech_16k.wav"));
    for (std::size_t n : {479u, 481u}) {
        auto r = (*b)->is_speech(std::vector<float>(n, 0.1f));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "expected 480 samples, got " + std::to_string(n));
    }
    for (std::size_t i = 40; i < 60; ++i) EXPECT_EQ((*a)->probability(speech[i]).value(), (*b)->probability(speech[i]).value());
    (*a)->reset();
    auto fresh = SileroVad::create(vad_model());
    for (std::size_t i = 40; i < 45; ++i) EXPECT_EQ((*a)->probability(speech[i]).value(), (*fresh)->probability(speech[i]).value());
    EXPECT_EQ((*a)->last_frame_was_speech(), std::nullopt);
}

TEST(SileroVad, ModelThatCannotLoad) {
    test_support::TempDir dir;
    auto missing = SileroVad::create(dir / "silero_vad_v4.onnx");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to create VAD: ")) << missing.error();
    EXPECT_NE(missing.error().find("does not exist"), std::string::npos) << missing.error();

    std::FILE* f = std::fopen((dir / "bad.onnx").c_str(), "w");
    std::fputs("not a model", f);
    std::fclose(f);
    auto bad = SileroVad::create(dir / "bad.onnx");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Failed to create VAD: ")) << bad.error();
}

TEST(SileroVad, StateIsReplacedOnlyWhenBothPartsHaveTheRightSize) {
    auto vad = SileroVad::create(probe_model());
    ASSERT_TRUE(vad) << vad.error();
    std::vector<float> quiet(kVadFrameSamples, 0.0f);
    std::vector<float> bad(kVadFrameSamples, 0.0f);
    bad[0] = 1.0f; // the probe answers a wrong-sized "cn"

    EXPECT_EQ((*vad)->probability(quiet).value(), 0.0f);   // sum(h) = 0, then h = 1
    auto failed = (*vad)->probability(bad);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Silero VAD error: ")) << failed.error();
    EXPECT_EQ((*vad)->probability(quiet).value(), 128.0f) << "h kept from before the failed step";
    (*vad)->reset();
    EXPECT_EQ((*vad)->probability(quiet).value(), 0.0f);
}

TEST(SileroVad, ThresholdIsStrict) {
    auto vad = SileroVad::create(probe_model());
    ASSERT_TRUE(vad);
    struct Case {
        float p;
        bool speech;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto c : {Case{0.3f, false}, Case{std::nextafter(0.3f, 1.0f), true}, Case{0.0f, false}, Case{nan, false}}) {
        (*vad)->reset();
        std::vector<float> frame(kVadFrameSamples, 0.0f);
        frame[1] = c.p;
        EXPECT_EQ((*vad)->is_speech(frame).value(), c.speech) << c.p;
        (*vad)->reset();
        auto kept = (*vad)->speech_frame(frame);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->has_value(), c.speech);
        if (c.speech) {
            EXPECT_EQ((*kept)->data(), frame.data()) << "a speech frame is the caller's own";
        }
    }
}

} // namespace
