#include "kestrune/decode/greedy.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using kestrune::decode::GreedyDecoder;
using kestrune::decode::GreedyStepKind;
using Level = common::log::Level;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

struct ChoiceCase {
    const char* name;
    std::vector<float> scores;
    std::int64_t token;
};

TEST(GreedyDecoder, ChoosesTheFirstStrictlyBestScore) {
    const std::vector<ChoiceCase> cases = {
        {"tie goes to the lowest index", {0.5f, 2.0f, 2.0f, 1.0f}, 1},
        {"NaN is never chosen", {kNaN, -1.0f}, 1},
        {"all NaN", {kNaN, kNaN}, 0},
        {"all -inf", {kNegInf, kNegInf, kNegInf}, 0},
        {"empty row", {}, 0},
        {"NaN after the best", {1.0f, kNaN, 0.5f}, 0},
        {"+inf wins", {1.0f, std::numeric_limits<float>::infinity(), 3.0f}, 1},
        {"last is best", {-3.0f, -2.0f, -1.0f}, 2},
    };
    for (const auto& c : cases) {
        GreedyDecoder d(99);
        auto step = d.step(c.scores);
        EXPECT_EQ(step.kind, GreedyStepKind::Emit) << c.name;
        EXPECT_EQ(step.token, c.token) << c.name;
    }
}

// Scores that make `token` the choice in a row of `vocab` entries.
std::vector<float> one_hot(std::int64_t token, std::size_t vocab = 16) {
    std::vector<float> row(vocab, 0.0f);
    row[static_cast<std::size_t>(token)] = 1.0f;
    return row;
}

struct SequenceCase {
    const char* name;
    std::vector<std::int64_t> choices; // the model's choice per step
    std::vector<std::int64_t> emitted; // tokens returned with Emit before the pass ends
    GreedyStepKind last;               // result of the last step
    int warnings;                      // repeat warnings written
};

TEST(GreedyDecoder, StopsAtEndOfSequenceAndAtTheNinthRepeat) {
    constexpr std::int64_t eos = 2;
    const std::vector<SequenceCase> cases = {
        {"end of sequence first", {2}, {}, GreedyStepKind::EndOfSequence, 0},
        {"nine sevens", {7, 7, 7, 7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7, 7}, GreedyStepKind::RepeatLimit, 1},
        {"run restarts after another token",
         {7, 7, 7, 7, 7, 7, 7, 7, 5, 7},
         {7, 7, 7, 7, 7, 7, 7, 7, 5, 7},
         GreedyStepKind::Emit,
         0},
        {"eight sevens then end", {7, 7, 7, 7, 7, 7, 7, 7, 2}, {7, 7, 7, 7, 7, 7, 7, 7}, GreedyStepKind::EndOfSequence, 0},
    };
    for (const auto& c : cases) {
        test_support::LogCapture logs;
        GreedyDecoder d(eos);
        std::vector<std::int64_t> emitted;
        GreedyStepKind last = GreedyStepKind::Emit;
        for (auto choice : c.choices) {
            auto step = d.step(one_hot(choice));
            EXPECT_EQ(step.token, choice) << c.name;
            last = step.kind;
            if (step.kind != GreedyStepKind::Emit) break;
            emitted.push_back(step.token);
        }
        EXPECT_EQ(emitted, c.emitted) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
        auto warns = logs.messages(Level::Warn, "kestrune::decode::greedy");
        ASSERT_EQ(static_cast<int>(warns.size()), c.warnings) << c.name;
        if (c.warnings) {
            EXPECT_EQ(warns[0], "Greedy decode: token 7 repeated 9 consecutive times, stopping") << c.name;
        }
    }
}

TEST(GreedyDecoder, SeedTokenOfTheEngineIsNotCounted) {
    // An engine that starts its list with 1 and then has 1 chosen nine times ends with nine 1s.
    GreedyDecoder d(2);
    std::vector<std::int64_t> list = {1};
    for (int i = 0; i < 9; ++i) {
        auto step = d.step(one_hot(1));
        if (!step.is_emit()) break;
        list.push_back(step.token);
    }
    EXPECT_EQ(list, std::vector<std::int64_t>(9, 1));
}

} // namespace
