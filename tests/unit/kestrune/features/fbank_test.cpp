// Filterbank features against golden values of an independent numpy implementation, and the
// framing and stacking rules.
#include "kestrune/features/fbank.h"

#include "support/fbank_golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

namespace {

using namespace kestrune::features;

const test_support::FbankGolden& golden() { return test_support::fbank_golden(); }

void expect_near(const Matrix& got, const Matrix& want, float tolerance, const std::string& what) {
    const auto mismatch = test_support::fbank_mismatch(got, want, tolerance);
    EXPECT_FALSE(mismatch) << what << ": " << *mismatch;
}

FbankConfig sense_voice(bool normalize, bool snip) {
    auto c = FbankConfig::sense_voice(normalize);
    c.snip_edges = snip;
    return c;
}

TEST(FbankGolden, MelFilterMatrices) {
    expect_near(mel_filterbank(80, 512, 16000.f, 20.f, 8000.f), golden().cases.at("mel_80_512"), 1e-4f, "80 x 257");
    expect_near(mel_filterbank(64, 320, 16000.f, 0.f, 8000.f), golden().cases.at("mel_64_320"), 1e-4f, "64 x 161");
}

TEST(FbankGolden, BothModesAndOptions) {
    const auto& g = golden();
    expect_near(compute_fbank(g.signal, sense_voice(true, true)), g.cases.at("sv_normalized"), 2e-3f, "pre-emphasis, unscaled");
    expect_near(compute_fbank(g.signal, sense_voice(false, true)), g.cases.at("sv_scaled"), 2e-3f, "pre-emphasis, scaled by 32768");
    expect_near(compute_fbank(g.signal, sense_voice(true, false)), g.cases.at("sv_padded"), 2e-3f, "pre-emphasis, padded frames");
    expect_near(compute_fbank(g.signal, FbankConfig::gigaam()), g.cases.at("gigaam"), 2e-3f, "plain mode");
}

TEST(FbankGolden, StackingAndNormalisation) {
    const auto& g = golden();
    auto stacked = apply_lfr(compute_fbank(g.signal, sense_voice(false, true)), 7, 6);
    expect_near(stacked, g.cases.at("sv_lfr"), 2e-3f, "lfr");
    apply_cmvn(stacked, g.neg_mean, g.inv_stddev);
    expect_near(stacked, g.cases.at("sv_lfr_cmvn"), 1e-3f, "lfr + cmvn");
}

TEST(Fbank, FrameCounts) {
    struct Case { FbankConfig config; std::size_t samples; std::size_t rows; };
    const Case cases[] = {
        {sense_voice(true, true), 0, 0},     {sense_voice(true, true), 399, 0},  {sense_voice(true, true), 400, 1},
        {sense_voice(true, true), 16000, 98}, {sense_voice(true, false), 0, 0},  {sense_voice(true, false), 1, 1},
        {sense_voice(true, false), 16000, 100}, {FbankConfig::gigaam(), 0, 0}, {FbankConfig::gigaam(), 319, 0},
        {FbankConfig::gigaam(), 320, 1},     {FbankConfig::gigaam(), 16000, 99},
    };
    for (const auto& c : cases) {
        std::vector<float> x(c.samples, 0.1f);
        auto m = compute_fbank(x, c.config);
        EXPECT_EQ(m.rows, c.rows) << c.samples;
        EXPECT_EQ(m.cols, c.config.n_mels);
        EXPECT_EQ(m.data.size(), c.rows * c.config.n_mels);
    }
}

TEST(Fbank, SilenceSitsOnTheFloor) {
    std::vector<float> zeros(1600, 0.0f);
    for (float v : compute_fbank(zeros, sense_voice(true, true)).data) EXPECT_NEAR(v, -23.02585f, 1e-4f);
    for (float v : compute_fbank(zeros, FbankConfig::gigaam()).data) EXPECT_NEAR(v, -20.72327f, 1e-4f);
}

TEST(Fbank, ScalingBy32768ShiftsEveryCellByTheSameLog) {
    const auto& g = golden();
    auto a = compute_fbank(g.signal, sense_voice(true, true));
    auto b = compute_fbank(g.signal, sense_voice(false, true));
    ASSERT_EQ(a.data.size(), b.data.size());
    for (std::size_t i = 0; i < a.data.size(); ++i)
        if (a.data[i] > -23.0f) {
            EXPECT_NEAR(b.data[i] - a.data[i], 20.79442f, 1e-3f);
        }
}

TEST(Window, Shapes) {
    auto hamming = make_window(WindowKind::Hamming, 400);
    EXPECT_NEAR(hamming.front(), 0.08f, 1e-6f);
    EXPECT_NEAR(hamming.back(), 0.08f, 1e-6f);
    auto hann = make_window(WindowKind::Hann, 320);
    EXPECT_EQ(hann.front(), 0.0f);
    EXPECT_NEAR(hann.back(), hann[1], 1e-6f);
    EXPECT_NEAR(hann[160], 1.0f, 1e-6f);
}

TEST(Lfr, StacksWithoutPadding) {
    Matrix m(98, 80);
    for (std::size_t r = 0; r < m.rows; ++r)
        for (std::size_t c = 0; c < m.cols; ++c) m.at(r, c) = static_cast<float>(r * 1000 + c);
    auto s = apply_lfr(m, 7, 6);
    ASSERT_EQ(s.rows, 16u);
    ASSERT_EQ(s.cols, 560u);
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(s.at(15, k * 80), static_cast<float>((90 + k) * 1000)); // rows 90 .. 96; row 97 dropped
        EXPECT_EQ(s.at(15, k * 80 + 79), static_cast<float>((90 + k) * 1000 + 79));
    }
    EXPECT_EQ(apply_lfr(Matrix(6, 80), 7, 6).rows, 0u);
    EXPECT_EQ(apply_lfr(Matrix(6, 80), 7, 6).cols, 560u);
    EXPECT_EQ(apply_lfr(m, 7, 0).rows, 0u); // a zero shift never loops
}

TEST(Cmvn, AddsThenScales) {
    Matrix m(2, 3);
    std::fill(m.data.begin(), m.data.end(), 3.0f);
    std::vector<float> neg(3, -1.0f), inv(3, 2.0f);
    apply_cmvn(m, neg, inv);
    for (float v : m.data) EXPECT_EQ(v, 4.0f);
}

} // namespace
