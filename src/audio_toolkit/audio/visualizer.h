#pragma once
// The level meter: 16 band levels between 0 and 1 (400 Hz to 4 kHz, widths growing quadratically)
// from raw stream samples, about 20 to 45 times a second, for the recording overlay's bars.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corvane::audio_toolkit {

inline constexpr std::size_t kLevelBands = 16;

class SpectrumVisualizer {
public:
    explicit SpectrumVisualizer(std::uint32_t stream_rate);
    SpectrumVisualizer(SpectrumVisualizer&&) noexcept;
    SpectrumVisualizer& operator=(SpectrumVisualizer&&) noexcept;
    ~SpectrumVisualizer();

    // New levels once N samples have gathered (the rest of the buffer is dropped), else nothing.
    std::optional<std::vector<float>> feed(std::span<const float> samples);
    void reset() { buffer_.clear(); }

    std::size_t fft_length() const { return n_; }
    const std::vector<std::pair<std::size_t, std::size_t>>& bands() const { return bands_; }

private:
    struct Fft;
    std::uint32_t rate_;
    std::size_t n_;
    std::unique_ptr<Fft> fft_;
    std::vector<float> window_;
    std::vector<std::pair<std::size_t, std::size_t>> bands_;
    std::vector<float> buffer_;
};

} // namespace corvane::audio_toolkit
