#include "audio_toolkit/audio/visualizer.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::audio_toolkit {

// A forward transform of real input: the same bins 0..N/2 as the complex transform of the signal
// with zero imaginary parts, at about half the cost.
struct SpectrumVisualizer::Fft {
    kiss_fftr_cfg cfg = nullptr;
    std::vector<kiss_fft_scalar> in;
    std::vector<kiss_fft_cpx> out;
    ~Fft() {
        if (cfg) kiss_fftr_free(cfg);
    }
};

namespace {

std::size_t choose_fft_length(std::uint32_t rate) {
    auto target = static_cast<std::uint64_t>(std::llround(static_cast<double>(rate) / 30.0));
    std::size_t best = 256;
    std::uint64_t best_distance = UINT64_MAX;
    for (std::size_t n : {256u, 512u, 1024u, 2048u}) {
        std::uint64_t d = n > target ? n - target : target - n;
        if (d < best_distance) {
            best = n;
            best_distance = d;
        }
    }
    return best;
}

std::size_t bin_of(float hz, std::size_t n, float rate) {
    float v = hz * static_cast<float>(n) / rate;
    return v <= 0.0f ? 0 : static_cast<std::size_t>(v);
}

} // namespace

SpectrumVisualizer::SpectrumVisualizer(std::uint32_t stream_rate)
    : rate_(stream_rate), n_(choose_fft_length(stream_rate)), fft_(std::make_unique<Fft>()) {
    fft_->cfg = kiss_fftr_alloc(static_cast<int>(n_), 0, nullptr, nullptr);
    fft_->in.resize(n_);
    fft_->out.resize(n_ / 2 + 1);
    window_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i)
        window_[i] = (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n_))) *
                     0.5f;
    const float r = static_cast<float>(stream_rate);
    const float lo = std::min(r * 0.5f, 400.0f);
    const float span = std::min(r * 0.5f, 4000.0f) - lo;
    const std::size_t half = n_ / 2;
    for (std::size_t b = 0; b < kLevelBands; ++b) {
        float f0 = static_cast<float>(b) / 16.0f;
        float f1 = static_cast<float>(b + 1) / 16.0f;
        std::size_t a = r > 0 ? bin_of(f0 * f0 * span + lo, n_, r) : 0;
        std::size_t c = r > 0 ? bin_of(f1 * f1 * span + lo, n_, r) : 0;
        bands_.emplace_back(std::min(a, half), std::min(std::max(c, a + 1), half));
    }
    buffer_.reserve(2 * n_);
}

SpectrumVisualizer::SpectrumVisualizer(SpectrumVisualizer&&) noexcept = default;
SpectrumVisualizer& SpectrumVisualizer::operator=(SpectrumVisualizer&&) noexcept = default;
SpectrumVisualizer::~SpectrumVisualizer() = default;

std::optional<std::vector<float>> SpectrumVisualizer::feed(std::span<const float> samples) {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    if (buffer_.size() < n_) return std::nullopt;

    // Eight running sums (N is a multiple of 8) let the compiler vectorise the mean.
    float partial[8] = {};
    for (std::size_t i = 0; i < n_; i += 8)
        for (std::size_t k = 0; k < 8; ++k) partial[k] += buffer_[i + k];
    float sum = 0.0f;
    for (float p : partial) sum += p;
    const float mean = sum / static_cast<float>(n_);
    for (std::size_t i = 0; i < n_; ++i) fft_->in[i] = (buffer_[i] - mean) * window_[i];
    kiss_fftr(fft_->cfg, fft_->in.data(), fft_->out.data());

    std::vector<float> levels(kLevelBands, 0.0f);
    for (std::size_t b = 0; b < kLevelBands; ++b) {
        auto [start, end] = bands_[b];
        if (end <= start) continue;
        float power = 0.0f;
        for (std::size_t k = start; k < end; ++k) {
            const auto& x = fft_->out[k];
            power += x.r * x.r + x.i * x.i;
        }
        power /= static_cast<float>(end - start);
        float db = power > 1e-12f ? 20.0f * std::log10(std::sqrt(power) / static_cast<float>(n_)) : -80.0f;
        float v = std::clamp((db + 55.0f) / 47.0f, 0.0f, 1.0f);
        levels[b] = std::clamp(std::pow(v * 1.3f, 0.7f), 0.0f, 1.0f);
    }
    for (std::size_t b = 1; b + 1 < kLevelBands; ++b)
        levels[b] = 0.15f * levels[b - 1] + 0.7f * levels[b] + 0.15f * levels[b + 1];
    buffer_.clear();
    return levels;
}

} // namespace corvane::audio_toolkit
