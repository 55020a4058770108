#pragma once
// Log mel filterbank features and the two feature post-processing steps of SenseVoice.
// Pure computations: no state between calls, no errors, no logging; any thread.
//
// compute_fbank has two framing modes, chosen by FbankConfig::preemphasis:
//  - present (SenseVoice: 80 mels, frame 400, hop 160, Hamming, 20 Hz .. Nyquist): optional scaling
//    by 32768, snip-edges or zero-padded framing, pre-emphasis, window, zero-padded FFT to the next
//    power of two, power, mel sums, ln(max(E, 1e-10));
//  - absent (GigaAM: 64 mels, frame 320, hop 160, Hann, 0 .. 8000 Hz): frames wholly inside the
//    signal, window, FFT of exactly the frame length, power, mel sums, ln(clamp(E, 1e-9, 1e9)).
// Both return frames x n_mels, row-major.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune::features {

enum class WindowKind : std::uint8_t { Hamming = 0, Hann = 1 };

struct FbankConfig {
    std::uint32_t sample_rate = 16000;
    std::size_t n_mels = 80;
    std::size_t frame_length = 400; // >= 1
    std::size_t hop_length = 160;   // >= 1
    std::optional<float> preemphasis;
    float low_freq = 20.0f;
    std::optional<float> high_freq; // none: half the sample rate
    WindowKind window = WindowKind::Hamming;
    bool snip_edges = true;         // pre-emphasis mode only
    bool normalize_samples = true;  // pre-emphasis mode only; false scales samples by 32768

    // The two configurations of the engines.
    static FbankConfig sense_voice(bool normalize_samples);
    static FbankConfig gigaam();
};

// A row-major f32 matrix.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> data; // rows * cols

    Matrix() = default;
    Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), data(r * c, 0.0f) {}
    float* row(std::size_t i) { return data.data() + i * cols; }
    const float* row(std::size_t i) const { return data.data() + i * cols; }
    float& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
    float at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
    Matrix transposed() const;
};

// Frames x n_mels log mel energies.
Matrix compute_fbank(std::span<const float> samples, const FbankConfig& config);

// Hamming: 0.54 - 0.46 cos(2 pi n / (N - 1)) (symmetric); Hann: 0.5 (1 - cos(2 pi n / N)) (periodic).
std::vector<float> make_window(WindowKind kind, std::size_t length);

// n_mels x (n_fft / 2 + 1) triangular filters, linear in bins between mel-spaced edges.
Matrix mel_filterbank(std::size_t n_mels, std::size_t n_fft, float sample_rate, float low_hz, float high_hz);

// Low-frame-rate stacking: rows o*n .. o*n+m-1 concatenated into row o; T < m (or n == 0) gives
// no rows. The result has m * cols columns.
Matrix apply_lfr(const Matrix& features, std::size_t m, std::size_t n);

// x[i] = (x[i] + neg_mean[i]) * inv_stddev[i] for every row. Both vectors must hold at least
// `cols` values (the engine checks); columns beyond a shorter vector are left unchanged.
void apply_cmvn(Matrix& features, std::span<const float> neg_mean, std::span<const float> inv_stddev);

} // namespace kestrune::features
