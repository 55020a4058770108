#include "kestrune/decode/ctc.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace kestrune::decode {

ScoreView ScoreView::contiguous(const float* data, std::size_t batch, std::size_t frames, std::size_t vocab) {
    ScoreView v;
    v.data = data;
    v.batch = batch;
    v.frames = frames;
    v.vocab = vocab;
    v.vocab_stride = 1;
    v.frame_stride = static_cast<std::ptrdiff_t>(vocab);
    v.batch_stride = static_cast<std::ptrdiff_t>(frames * vocab);
    return v;
}

std::vector<CtcOutput> ctc_greedy_decode(const ScoreView& scores, std::span<const std::int64_t> lengths, std::int64_t blank_id) {
    std::vector<CtcOutput> out(scores.batch);
    for (std::size_t b = 0; b < scores.batch; ++b) {
        std::int64_t len = b < lengths.size() ? lengths[b] : 0;
        const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(len, 0, static_cast<std::int64_t>(scores.frames)));
        std::optional<std::int64_t> prev;
        for (std::size_t t = 0; t < n; ++t) {
            float best_score = -std::numeric_limits<float>::infinity();
            std::int64_t best = 0;
            for (std::size_t v = 0; v < scores.vocab; ++v) {
                const float s = scores.at(b, t, v);
                if (s > best_score) best_score = s, best = static_cast<std::int64_t>(v);
            }
            if (best != blank_id && best != prev) {
                out[b].tokens.push_back(best);
                out[b].frames.push_back(static_cast<std::int32_t>(t));
            }
            prev = best;
        }
    }
    return out;
}

} // namespace kestrune::decode
