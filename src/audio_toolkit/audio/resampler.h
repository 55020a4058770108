#pragma once
// Converts a stream's mono samples to 16 kHz and cuts them into frames of exactly 480 samples.
// The resampler (libsoxr, fixed ratio) is fed in blocks of 1024 input samples.
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace corvane::audio_toolkit {

inline constexpr std::uint32_t kTargetSampleRate = 16000;
inline constexpr std::size_t kFrameSamples = 480;
inline constexpr std::size_t kResamplerBlock = 1024;

class FrameResampler {
public:
    using Sink = std::function<void(std::span<const float> frame)>;

    // No resampling at 16000 Hz; a rate of 0 fails with "Failed to create resampler".
    static common::Result<FrameResampler> create(std::uint32_t input_rate);
    FrameResampler(FrameResampler&&) noexcept;
    FrameResampler& operator=(FrameResampler&&) noexcept;
    ~FrameResampler();

    // Hands every frame that becomes complete to the sink, in order.
    void push(std::span<const float> samples, const Sink& sink);
    // Pads the partial input block and then the partial frame with zeros and hands them over.
    // Samples the resampler holds internally are not forced out.
    void finish(const Sink& sink);

private:
    struct Soxr;
    FrameResampler() = default;
    void resample_block(const Sink& sink);
    void to_frames(std::span<const float> samples, const Sink& sink);

    std::unique_ptr<Soxr> soxr_;
    std::vector<float> input_block_;
    std::vector<float> output_;
    std::vector<float> frame_;
};

} // namespace corvane::audio_toolkit
