#include "audio_toolkit/audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace corvane::audio_toolkit {

struct FrameResampler::Soxr {
    soxr_t handle = nullptr;
    double ratio = 1.0;
    ~Soxr() {
        if (handle) soxr_delete(handle);
    }
};

common::Result<FrameResampler> FrameResampler::create(std::uint32_t input_rate) {
    FrameResampler r;
    r.frame_.reserve(kFrameSamples);
    if (input_rate == kTargetSampleRate) return r;
    if (input_rate == 0) return common::err("Failed to create resampler");
    soxr_error_t error = nullptr;
    auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    auto quality = soxr_quality_spec(SOXR_HQ, 0);
    auto runtime = soxr_runtime_spec(1);
    soxr_t h = soxr_create(input_rate, kTargetSampleRate, 1, &error, &io, &quality, &runtime);
    if (error || !h) return common::err("Failed to create resampler");
    r.soxr_ = std::make_unique<Soxr>();
    r.soxr_->handle = h;
    r.soxr_->ratio = static_cast<double>(kTargetSampleRate) / input_rate;
    r.input_block_.reserve(kResamplerBlock);
    r.output_.resize(static_cast<std::size_t>(std::ceil(kResamplerBlock * r.soxr_->ratio)) + 64);
    return r;
}

FrameResampler::FrameResampler(FrameResampler&&) noexcept = default;
FrameResampler& FrameResampler::operator=(FrameResampler&&) noexcept = default;
FrameResampler::~FrameResampler() = default;

void FrameResampler::to_frames(std::span<const float> samples, const Sink& sink) {
    while (!samples.empty()) {
        std::size_t take = std::min(kFrameSamples - frame_.size(), samples.size());
        frame_.insert(frame_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (frame_.size() == kFrameSamples) {
            sink(frame_);
            frame_.clear();
        }
    }
}

void FrameResampler::resample_block(const Sink& sink) {
    std::size_t offset = 0;
    while (offset < input_block_.size()) {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        soxr_error_t error = soxr_process(soxr_->handle, input_block_.data() + offset, input_block_.size() - offset,
                                          &consumed, output_.data(), output_.size(), &produced);
        if (error) break; // the rest of this block's output is lost
        to_frames(std::span<const float>(output_.data(), produced), sink);
        offset += consumed;
        if (consumed == 0 && produced == 0) break;
    }
    input_block_.clear();
}

void FrameResampler::push(std::span<const float> samples, const Sink& sink) {
    if (!soxr_) {
        to_frames(samples, sink);
        return;
    }
    while (!samples.empty()) {
        std::size_t take = std::min(kResamplerBlock - input_block_.size(), samples.size());
        input_block_.insert(input_block_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (input_block_.size() == kResamplerBlock) resample_block(sink);
    }
}

void FrameResampler::finish(const Sink& sink) {
    if (soxr_ && !input_block_.empty()) {
        input_block_.resize(kResamplerBlock, 0.0f);
        resample_block(sink);
    }
    if (!frame_.empty()) {
        frame_.resize(kFrameSamples, 0.0f);
        sink(frame_);
        frame_.clear();
    }
}

} // namespace corvane::audio_toolkit
