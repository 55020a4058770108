// Frames at 16 kHz from any stream rate, and the 16-band level meter.
#include "audio_toolkit/audio/resampler.h"
#include "audio_toolkit/audio/visualizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace corvane::audio_toolkit;

std::vector<float> tone(double hz, std::uint32_t rate, std::size_t n, float amplitude = 0.5f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return v;
}

struct Frames {
    std::vector<std::vector<float>> frames;
    FrameResampler::Sink sink() {
        return [this](std::span<const float> f) { frames.emplace_back(f.begin(), f.end()); };
    }
    std::vector<float> joined() const {
        std::vector<float> out;
        for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
        return out;
    }
};

TEST(FrameResampler, CutsSixteenKilohertzDirectlyAndPadsTheTail) {
    auto r = FrameResampler::create(16000);
    ASSERT_TRUE(r);
    Frames out;
    std::vector<float> input(1000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i);
    r->push(input, out.sink());
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[1].back(), 959.0f);
    r->finish(out.sink());
    ASSERT_EQ(out.frames.size(), 3u);
    EXPECT_EQ(out.frames[2][0], 960.0f);
    EXPECT_EQ(out.frames[2][39], 999.0f);
    EXPECT_EQ(out.frames[2][40], 0.0f);
    EXPECT_EQ(out.frames[2][479], 0.0f);
    r->finish(out.sink());
    EXPECT_EQ(out.frames.size(), 3u) << "finish with empty buffers yields nothing";
}

TEST(FrameResampler, ResamplesOtherRatesToSixteenKilohertzFrames) {
    for (std::uint32_t rate : {8000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        auto r = FrameResampler::create(rate);
        ASSERT_TRUE(r);
        Frames out;
        // One second in uneven chunks: a frame can complete in the middle of a chunk.
        auto input = tone(440.0, rate, rate);
        std::size_t pos = 0, step = 441;
        while (pos < input.size()) {
            std::size_t n = std::min(step, input.size() - pos);
            r->push(std::span<const float>(input).subspan(pos, n), out.sink());
            pos += n;
            step = step == 441 ? 97 : 441;
        }
        r->finish(out.sink());
        for (const auto& f : out.frames) ASSERT_EQ(f.size(), kFrameSamples);
        auto all = out.joined();
        // About one second at 16 kHz, less what the filter still holds.
        EXPECT_GT(all.size(), 15000u);
        EXPECT_LE(all.size(), 16000u + kFrameSamples);
        // The 440 Hz tone survives: count rising zero crossings over the steady middle part.
        int crossings = 0;
        for (std::size_t i = 2000; i < 14000; ++i)
            if (all[i - 1] < 0.0f && all[i] >= 0.0f) ++crossings;
        EXPECT_NEAR(crossings, 440 * 12000 / 16000, 2);
    }
}

TEST(FrameResampler, RateZeroCannotBeResampled) {
    auto r = FrameResampler::create(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to create resampler");
}

TEST(SpectrumVisualizer, FftLengthFollowsTheStreamRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t n;
    };
    for (auto c : {Case{8000, 256}, Case{16000, 512}, Case{44100, 1024}, Case{48000, 2048}}) {
        SpectrumVisualizer v(c.rate);
        EXPECT_EQ(v.fft_length(), c.n) << c.rate;
    }
    // 8 kHz: the bands reach up to the Nyquist frequency, the top band ends at bin N/2.
    SpectrumVisualizer v8(8000);
    EXPECT_EQ(v8.bands().back().second, 128u);
    EXPECT_EQ(v8.bands().front().first, 12u); // 400 Hz
}

TEST(SpectrumVisualizer, SilenceAndDirectCurrentGiveZeroLevels) {
    for (float offset : {0.0f, 0.3f}) {
        SpectrumVisualizer v(16000);
        auto levels = v.feed(std::vector<float>(512, offset));
        ASSERT_TRUE(levels);
        ASSERT_EQ(levels->size(), kLevelBands);
        for (float l : *levels) EXPECT_EQ(l, 0.0f) << offset;
    }
}

TEST(SpectrumVisualizer, AToneLightsItsOwnBand) {
    SpectrumVisualizer v(48000);
    // Band 8 spans about 1300 to 1540 Hz.
    auto levels = v.feed(tone(1400.0, 48000, 2048, 0.3f));
    ASSERT_TRUE(levels);
    auto loudest = std::max_element(levels->begin(), levels->end()) - levels->begin();
    EXPECT_EQ(loudest, 8);
    EXPECT_GT((*levels)[8], 0.4f);
    EXPECT_LT((*levels)[0], 0.2f);
    EXPECT_LT((*levels)[15], 0.2f);
}

TEST(SpectrumVisualizer, LevelsComeOnceEnoughSamplesGathered) {
    SpectrumVisualizer v(48000);
    std::vector<float> chunk(480, 0.1f);
    std::vector<int> produced;
    for (int i = 1; i <= 10; ++i)
        if (v.feed(chunk)) produced.push_back(i);
    EXPECT_EQ(produced, (std::vector<int>{5, 10})) << "2400 gathered, 2048 used, the rest dropped";
    v.feed(chunk);
    v.reset();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(v.feed(chunk));
    EXPECT_TRUE(v.feed(chunk));
}

} // namespace
