#pragma once
// Token choice of the engines whose decoder emits one token per run (Moonshine, Moonshine
// streaming, Canary, Cohere). The decoder holds no model and no length bound: the engine runs the
// model, counts its steps and stops at its own maximum; this only picks the best-scoring token and
// says whether decoding goes on.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrune::decode {

enum class GreedyStepKind {
    Emit,          // decoding goes on with `token`
    EndOfSequence, // the model chose the end-of-sequence id
    RepeatLimit,   // the model chose the same token a ninth time in a row
};

struct GreedyStep {
    GreedyStepKind kind;
    std::int64_t token; // the chosen token (meaningful for every kind)

    bool is_emit() const { return kind == GreedyStepKind::Emit; }
};

class GreedyDecoder {
public:
    static constexpr std::size_t kRepeatLimit = 8;

    explicit GreedyDecoder(std::int64_t eos_id) : eos_id_(eos_id) {}

    // One decoder run's scores, indexed by token id. Ties go to the lowest index; NaN is never
    // chosen; a row with nothing above -inf gives token 0.
    GreedyStep step(std::span<const float> scores);

    // The index of the best score (the choice rule of step, without its state).
    static std::int64_t argmax(std::span<const float> scores);

private:
    std::int64_t eos_id_;
    std::int64_t previous_ = -1; // no token id equals -1
    std::size_t run_length_ = 0;
};

} // namespace kestrune::decode
