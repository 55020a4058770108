#pragma once
// Greedy CTC decoding: per frame the best-scoring index (ties to the lowest index), repeats of the
// previous frame's choice collapsed, the blank dropped. A token repeated across a blank is emitted
// twice. Pure function; any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::decode {

// A [batch, frames, vocab] f32 array read through its strides (in elements), so any layout works.
struct ScoreView {
    const float* data = nullptr;
    std::size_t batch = 0, frames = 0, vocab = 0;
    std::ptrdiff_t batch_stride = 0, frame_stride = 0, vocab_stride = 1;

    // A row-major (contiguous) array.
    static ScoreView contiguous(const float* data, std::size_t batch, std::size_t frames, std::size_t vocab);
    float at(std::size_t b, std::size_t t, std::size_t v) const {
        return data[static_cast<std::ptrdiff_t>(b) * batch_stride + static_cast<std::ptrdiff_t>(t) * frame_stride +
                    static_cast<std::ptrdiff_t>(v) * vocab_stride];
    }
};

struct CtcOutput {
    std::vector<std::int64_t> tokens; // emitted ids in order
    std::vector<std::int32_t> frames; // the frame at which each token was emitted
};

// One output per batch item. A length above the frame count is clamped to it, a negative one counts
// as 0, and an item without a length decodes nothing.
std::vector<CtcOutput> ctc_greedy_decode(const ScoreView& scores, std::span<const std::int64_t> lengths, std::int64_t blank_id);

} // namespace kestrune::decode
