// Greedy CTC decoding over tables of per-frame best indices.
#include "kestrune/decode/ctc.h"

#include <gtest/gtest.h>

namespace {

using namespace kestrune::decode;

// Scores [1, frames, vocab] where each frame's best index is given (score 1, others 0).
std::vector<float> one_hot(const std::vector<int>& best, std::size_t vocab) {
    std::vector<float> s(best.size() * vocab, 0.0f);
    for (std::size_t t = 0; t < best.size(); ++t) s[t * vocab + best[t]] = 1.0f;
    return s;
}

TEST(CtcGreedy, Table) {
    struct Case {
        std::vector<int> best;
        std::int64_t length;
        std::int64_t blank;
        std::vector<std::int64_t> tokens;
        std::vector<std::int32_t> frames;
    };
    const Case cases[] = {
        {{5, 5, 0, 5, 7, 7}, 6, 0, {5, 5, 7}, {0, 3, 4}},
        {{0, 0, 0}, 3, 0, {}, {}},
        {{5, 6, 7}, 0, 0, {}, {}},
        {{5, 5, 0, 5, 7, 7}, 4, 0, {5, 5}, {0, 3}},         // frames past the length are ignored
        {{3, 3, 4, 4, 3}, 5, 99, {3, 4, 3}, {0, 2, 4}},      // blank never chosen: only repeats collapse
        {{1, 2, 1}, 3, -1, {1, 2, 1}, {0, 1, 2}},
        {{2, 2}, 50, 0, {2}, {0}},                           // a length past the frames is clamped
    };
    for (const auto& c : cases) {
        auto scores = one_hot(c.best, 8);
        std::int64_t len[] = {c.length};
        auto out = ctc_greedy_decode(ScoreView::contiguous(scores.data(), 1, c.best.size(), 8), len, c.blank);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].tokens, c.tokens);
        EXPECT_EQ(out[0].frames, c.frames);
    }
}

TEST(CtcGreedy, TiesGoToTheLowestIndexAndSingleEntryVocabulariesGiveZero) {
    std::vector<float> tie = {0.1f, 0.7f, 0.7f, 0.2f};
    std::int64_t len[] = {1};
    EXPECT_EQ(ctc_greedy_decode(ScoreView::contiguous(tie.data(), 1, 1, 4), len, 0)[0].tokens, (std::vector<std::int64_t>{1}));
    std::vector<float> single = {-5.0f, 3.0f};
    std::int64_t len2[] = {2};
    EXPECT_TRUE(ctc_greedy_decode(ScoreView::contiguous(single.data(), 1, 2, 1), len2, 0)[0].tokens.empty());
    EXPECT_EQ(ctc_greedy_decode(ScoreView::contiguous(single.data(), 1, 2, 1), len2, 7)[0].tokens, (std::vector<std::int64_t>{0}));
}

TEST(CtcGreedy, ReadsThroughStrides) {
    // A [1, 3, 2] array stored vocab-major ([1, 2, 3] transposed): frame t, entry v at v*3 + t.
    std::vector<float> data = {/*v0*/ 0.9f, 0.1f, 0.8f, /*v1*/ 0.2f, 0.95f, 0.1f};
    ScoreView v{data.data(), 1, 3, 2, 6, 1, 3};
    std::int64_t len[] = {3};
    auto out = ctc_greedy_decode(v, len, 0);
    EXPECT_EQ(out[0].tokens, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(out[0].frames, (std::vector<std::int32_t>{1}));
}

TEST(CtcGreedy, OneOutputPerBatchItem) {
    auto a = one_hot({1, 0, 2}, 3), b = one_hot({2, 2, 1}, 3);
    a.insert(a.end(), b.begin(), b.end());
    std::int64_t lens[] = {3, 2};
    auto out = ctc_greedy_decode(ScoreView::contiguous(a.data(), 2, 3, 3), lens, 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].tokens, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(out[1].tokens, (std::vector<std::int64_t>{2}));
}

} // namespace
