#include "kestrune/features/fbank.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace kestrune::features {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Power spectrum (bins 0 .. n/2) of a real frame of n samples through one FFT plan, unscaled.
class PowerSpectrum {
public:
    explicit PowerSpectrum(std::size_t n) : n_(n), bins_(n / 2 + 1) {
        if (n % 2 == 0 && n >= 2) {
            real_ = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
            spectrum_.resize(bins_);
        } else {
            complex_ = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
            in_.resize(n);
            spectrum_.resize(n);
        }
    }
    ~PowerSpectrum() {
        if (real_) kiss_fftr_free(real_);
        if (complex_) kiss_fft_free(complex_);
    }
    PowerSpectrum(const PowerSpectrum&) = delete;
    PowerSpectrum& operator=(const PowerSpectrum&) = delete;

    std::size_t bins() const { return bins_; }

    // frame: n samples (already windowed, zero-padded); power: bins() values.
    void compute(const float* frame, float* power) {
        if (real_) {
            kiss_fftr(real_, frame, spectrum_.data());
        } else {
            for (std::size_t j = 0; j < n_; ++j) in_[j] = kiss_fft_cpx{frame[j], 0.0f};
            kiss_fft(complex_, in_.data(), spectrum_.data());
        }
        for (std::size_t k = 0; k < bins_; ++k) power[k] = spectrum_[k].r * spectrum_[k].r + spectrum_[k].i * spectrum_[k].i;
    }

private:
    std::size_t n_;
    std::size_t bins_;
    kiss_fftr_cfg real_ = nullptr;
    kiss_fft_cfg complex_ = nullptr;
    std::vector<kiss_fft_cpx> in_;
    std::vector<kiss_fft_cpx> spectrum_;
};

// The filter matrix with each row's non-zero span, so that the sums skip the zero weights (adding
// 0 * P leaves an f32 sum unchanged, so the result equals the full sum).
struct SparseMel {
    Matrix weights;
    std::vector<std::size_t> first, last; // [first, last) per row

    SparseMel(std::size_t n_mels, std::size_t n_fft, float sr, float low, float high)
        : weights(mel_filterbank(n_mels, n_fft, sr, low, high)), first(n_mels, 0), last(n_mels, 0) {
        for (std::size_t m = 0; m < n_mels; ++m) {
            const float* w = weights.row(m);
            std::size_t a = 0, b = weights.cols;
            while (a < b && w[a] == 0.0f) ++a;
            while (b > a && w[b - 1] == 0.0f) --b;
            first[m] = a;
            last[m] = b;
        }
    }

    float energy(std::size_t m, const float* power) const {
        const float* w = weights.row(m);
        float e = 0.0f;
        for (std::size_t k = first[m]; k < last[m]; ++k) e += w[k] * power[k];
        return e;
    }
};

std::size_t next_pow2(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

Matrix fbank_preemphasis(std::span<const float> samples, const FbankConfig& c, float coeff) {
    const std::size_t n = samples.size(), L = c.frame_length, H = c.hop_length;
    std::size_t frames = 0;
    if (c.snip_edges) frames = n >= L ? (n - L) / H + 1 : 0;
    else frames = (n + H - 1) / H;
    Matrix out(frames, c.n_mels);
    if (frames == 0) return out;

    const std::size_t n_fft = L < 2 ? 1 : next_pow2(L);
    const float sr = static_cast<float>(c.sample_rate);
    const float high = c.high_freq.value_or(0.5f * sr);
    const auto window = make_window(c.window, L);
    const SparseMel mel(c.n_mels, n_fft, sr, c.low_freq, high);
    PowerSpectrum fft(n_fft);
    std::vector<float> frame(n_fft, 0.0f), power(fft.bins());
    const float scale = c.normalize_samples ? 1.0f : 32768.0f;

    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t t = f * H;
        const std::size_t avail = t < n ? std::min(n - t, L) : 0;
        std::fill(frame.begin(), frame.end(), 0.0f);
        if (c.normalize_samples) std::copy_n(samples.data() + t, avail, frame.data());
        else
            for (std::size_t j = 0; j < avail; ++j) frame[j] = scale * samples[t + j];
        for (std::size_t j = L - 1; j >= 1; --j) frame[j] -= coeff * frame[j - 1];
        frame[0] *= 1.0f - coeff;
        for (std::size_t j = 0; j < L; ++j) frame[j] *= window[j];
        fft.compute(frame.data(), power.data());
        float* row = out.row(f);
        for (std::size_t m = 0; m < c.n_mels; ++m) row[m] = std::log(std::max(mel.energy(m, power.data()), 1e-10f));
    }
    return out;
}

Matrix fbank_plain(std::span<const float> samples, const FbankConfig& c) {
    const std::size_t n = samples.size(), L = c.frame_length, H = c.hop_length;
    if (n < L) return Matrix(0, c.n_mels);
    const std::size_t frames = (n - L) / H + 1;
    Matrix out(frames, c.n_mels);
    const float sr = static_cast<float>(c.sample_rate);
    const float high = c.high_freq.value_or(0.5f * sr);
    const auto window = make_window(c.window, L);
    const SparseMel mel(c.n_mels, L, sr, c.low_freq, high);
    PowerSpectrum fft(L);
    std::vector<float> frame(L), power(fft.bins());
    for (std::size_t f = 0; f < frames; ++f) {
        const float* s = samples.data() + f * H;
        for (std::size_t j = 0; j < L; ++j) frame[j] = s[j] * window[j];
        fft.compute(frame.data(), power.data());
        float* row = out.row(f);
        for (std::size_t m = 0; m < c.n_mels; ++m) row[m] = std::log(std::clamp(mel.energy(m, power.data()), 1e-9f, 1e9f));
    }
    return out;
}

} // namespace

FbankConfig FbankConfig::sense_voice(bool normalize_samples) {
    FbankConfig c;
    c.sample_rate = 16000;
    c.n_mels = 80;
    c.frame_length = 400;
    c.hop_length = 160;
    c.preemphasis = 0.97f;
    c.low_freq = 20.0f;
    c.high_freq = std::nullopt;
    c.window = WindowKind::Hamming;
    c.snip_edges = true;
    c.normalize_samples = normalize_samples;
    return c;
}

FbankConfig FbankConfig::gigaam() {
    FbankConfig c;
    c.sample_rate = 16000;
    c.n_mels = 64;
    c.frame_length = 320;
    c.hop_length = 160;
    c.preemphasis = std::nullopt;
    c.low_freq = 0.0f;
    c.high_freq = 8000.0f;
    c.window = WindowKind::Hann;
    c.snip_edges = false;
    c.normalize_samples = true;
    return c;
}

Matrix compute_fbank(std::span<const float> samples, const FbankConfig& config) {
    // Zero sizes are outside the data model; answer "no frames" rather than loop or divide by zero.
    if (config.frame_length == 0 || config.hop_length == 0) return Matrix(0, config.n_mels);
    if (config.preemphasis) return fbank_preemphasis(samples, config, *config.preemphasis);
    return fbank_plain(samples, config);
}

Matrix Matrix::transposed() const {
    Matrix t(cols, rows);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) t.data[c * rows + r] = data[r * cols + c];
    return t;
}

std::vector<float> make_window(WindowKind kind, std::size_t length) {
    std::vector<float> w(length);
    if (kind == WindowKind::Hamming) {
        const float denom = static_cast<float>(length > 1 ? length - 1 : 1);
        for (std::size_t n = 0; n < length; ++n) w[n] = 0.54f - 0.46f * std::cos(kTwoPi * static_cast<float>(n) / denom);
    } else {
        const float denom = static_cast<float>(length);
        for (std::size_t n = 0; n < length; ++n) w[n] = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(n) / denom));
    }
    return w;
}

Matrix mel_filterbank(std::size_t n_mels, std::size_t n_fft, float sample_rate, float low_hz, float high_hz) {
    const std::size_t bins = n_fft / 2 + 1;
    Matrix m(n_mels, bins);
    auto mel = [](float f) { return 1127.0f * std::log(1.0f + f / 700.0f); };
    const float mel_low = mel(low_hz), mel_high = mel(high_hz);
    std::vector<float> edge(n_mels + 2);
    for (std::size_t i = 0; i < n_mels + 2; ++i) {
        const float mi = static_cast<float>(i) * (mel_high - mel_low) / static_cast<float>(n_mels + 1) + mel_low;
        const float hz = 700.0f * (std::exp(mi / 1127.0f) - 1.0f);
        edge[i] = hz * static_cast<float>(n_fft) / sample_rate;
    }
    for (std::size_t f = 0; f < n_mels; ++f) {
        const float left = edge[f], centre = edge[f + 1], right = edge[f + 2];
        float* row = m.row(f);
        for (std::size_t k = 0; k < bins; ++k) {
            const float x = static_cast<float>(k);
            if (left < x && x < centre) row[k] = (x - left) / (centre - left);
            else if (centre <= x && x < right) row[k] = (right - x) / (right - centre);
        }
    }
    return m;
}

Matrix apply_lfr(const Matrix& features, std::size_t m, std::size_t n) {
    const std::size_t width = m * features.cols;
    if (m == 0 || n == 0 || features.rows < m) return Matrix(0, width);
    const std::size_t out_rows = (features.rows - m) / n + 1;
    Matrix out(out_rows, width);
    for (std::size_t o = 0; o < out_rows; ++o)
        std::copy_n(features.row(o * n), width, out.row(o)); // rows o*n .. o*n+m-1 are contiguous
    return out;
}

void apply_cmvn(Matrix& features, std::span<const float> neg_mean, std::span<const float> inv_stddev) {
    const std::size_t w = std::min({features.cols, neg_mean.size(), inv_stddev.size()});
    for (std::size_t r = 0; r < features.rows; ++r) {
        float* x = features.row(r);
        for (std::size_t i = 0; i < w; ++i) x[i] = (x[i] + neg_mean[i]) * inv_stddev[i];
    }
}

} // namespace kestrune::features
