#include "kestrune/decode/greedy.h"

#include "common/log.h"

#include <limits>

namespace kestrune::decode {

std::int64_t GreedyDecoder::argmax(std::span<const float> scores) {
    float best = -std::numeric_limits<float>::infinity();
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] > best) { // strictly greater: ties keep the lower index, NaN never wins
            best = scores[i];
            best_index = i;
        }
    }
    return static_cast<std::int64_t>(best_index);
}

GreedyStep GreedyDecoder::step(std::span<const float> scores) {
    const std::int64_t token = argmax(scores);
    if (token == eos_id_) return {GreedyStepKind::EndOfSequence, token};
    if (token == previous_) {
        ++run_length_;
        if (run_length_ > kRepeatLimit) {
            common::log::warn(kLogTarget, "Greedy decode: token {} repeated {} consecutive times, stopping", token,
                              run_length_);
            return {GreedyStepKind::RepeatLimit, token};
        }
    } else {
        run_length_ = 1;
    }
    previous_ = token;
    return {GreedyStepKind::Emit, token};
}

} // namespace kestrune::decode
