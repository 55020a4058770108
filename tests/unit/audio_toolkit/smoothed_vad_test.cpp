// The smoothing stage with a scripted single-frame detector.
#include "audio_toolkit/audio/vad.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace {

using namespace corvane::audio_toolkit;

// Answers from a script; each frame is tagged by its first sample so deliveries can be traced.
class ScriptedDetector final : public VoiceActivityDetector {
public:
    explicit ScriptedDetector(std::shared_ptr<std::deque<int>> script) : script_(std::move(script)) {}
    // 1 speech, 0 silence, -1 an error.
    common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float> f) override {
        auto s = is_speech(f);
        if (!s) return std::unexpected(s.error());
        return *s ? std::optional<std::span<const float>>(f) : std::nullopt;
    }
    common::Result<bool> is_speech(std::span<const float>) override {
        int v = script_->empty() ? 0 : script_->front();
        if (!script_->empty()) script_->pop_front();
        if (v < 0) return common::err("model failed");
        return v == 1;
    }
    void set_hangover_frames(std::size_t) override {}
    std::optional<bool> last_frame_was_speech() const override { return std::nullopt; }
    void reset() override { ++resets; }
    int resets = 0;

private:
    std::shared_ptr<std::deque<int>> script_;
};

struct Harness {
    std::shared_ptr<std::deque<int>> script = std::make_shared<std::deque<int>>();
    ScriptedDetector* inner = nullptr;
    std::unique_ptr<SmoothedVad> vad;
    int next_id = 1;

    explicit Harness(std::size_t hangover = 15) {
        auto d = std::make_unique<ScriptedDetector>(script);
        inner = d.get();
        vad = std::make_unique<SmoothedVad>(std::move(d), 15, hangover, 2);
    }
    // Feeds frames by decision string ('s' speech, '.' silence, 'x' error); returns, per frame,
    // the ids of the frames delivered by it.
    std::vector<std::vector<int>> feed(std::string_view decisions) {
        std::vector<std::vector<int>> out;
        for (char c : decisions) {
            script->push_back(c == 's' ? 1 : c == 'x' ? -1 : 0);
            std::vector<float> frame(kVadFrameSamples, static_cast<float>(next_id++));
            auto r = vad->speech_frame(frame);
            std::vector<int> ids;
            if (r && *r)
                for (std::size_t i = 0; i < (*r)->size(); i += kVadFrameSamples) ids.push_back(static_cast<int>((**r)[i]));
            out.push_back(ids);
        }
        return out;
    }
    std::vector<int> delivered(std::string_view decisions) {
        std::vector<int> all;
        for (auto& ids : feed(decisions)) all.insert(all.end(), ids.begin(), ids.end());
        return all;
    }
};

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

TEST(SmoothedVad, OneSpeechFrameIsNotEnough) {
    Harness h;
    EXPECT_TRUE(h.delivered("s.").empty());
    EXPECT_TRUE(h.delivered("s.s.s.").empty()) << "the onset count starts again after silence";
}

TEST(SmoothedVad, OnsetDeliversTheLeadIn) {
    struct Case {
        const char* label;
        std::string decisions;
        std::vector<int> expected;
    };
    std::vector<Case> cases = {
        {"nine silent frames, then two speech frames", std::string(9, '.') + "ss", range(1, 11)},
        {"twenty silent frames: the last sixteen", std::string(20, '.') + "ss", range(7, 22)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Harness h;
        auto per_frame = h.feed(c.decisions);
        EXPECT_EQ(per_frame.back(), c.expected);
        for (std::size_t i = 0; i + 1 < per_frame.size(); ++i) EXPECT_TRUE(per_frame[i].empty());
    }
}

TEST(SmoothedVad, HangoverKeepsTheTailAndTheNextSilentFrameClosesTheRun) {
    for (std::size_t hangover : {15u, 90u}) {
        SCOPED_TRACE(hangover);
        Harness h(hangover);
        h.vad->set_hangover_frames(hangover);
        h.vad->reset();
        h.feed("ss");
        auto tail = h.feed(std::string(hangover + 3, '.'));
        for (std::size_t i = 0; i < hangover; ++i) EXPECT_EQ(tail[i].size(), 1u) << i;
        EXPECT_TRUE(tail[hangover].empty()) << "the first frame past the hangover closes the run";
        EXPECT_TRUE(tail[hangover + 1].empty());
    }
}

TEST(SmoothedVad, SpeechDuringTheCountdownRestartsIt) {
    Harness h;
    h.feed("ss");
    h.feed(std::string(10, '.') + "s");
    auto tail = h.feed(std::string(16, '.'));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(tail[i].size(), 1u) << i;
    EXPECT_TRUE(tail[15].empty());
}

TEST(SmoothedVad, HangoverChangeAppliesAtTheNextRefill) {
    Harness h;
    h.feed("ss");
    h.feed(std::string(5, '.')); // countdown at 10
    h.vad->set_hangover_frames(3);
    auto rest = h.feed(std::string(11, '.'));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rest[i].size(), 1u) << i;
    EXPECT_TRUE(rest[10].empty());
    h.feed("ss");
    auto short_tail = h.feed("....");
    // Frame 18 closed the first run undelivered, so the new run pre-rolls it: 18-20, then 21-23.
    EXPECT_EQ(short_tail, (std::vector<std::vector<int>>{{21}, {22}, {23}, {}}));
}

TEST(SmoothedVad, ARunOpeningSoonAfterTheLastDeliversNoFrameTwice) {
    Harness h;
    std::vector<int> all = h.delivered("ss" + std::string(16, '.') + std::string(5, '.') + "ss" + ".");
    // First run: 1-2 speech, 3-17 hangover, 18 closes. Frames 18-23 never went out; the second run
    // pre-rolls them with its onset frames 24-25, then 26 is in its hangover.
    EXPECT_EQ(all, range(1, 26));
    std::set<int> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), all.size());
}

TEST(SmoothedVad, LastDecisionAndErrors) {
    Harness h;
    EXPECT_EQ(h.vad->last_frame_was_speech(), std::optional<bool>(false));
    h.feed("ss.");
    EXPECT_EQ(h.vad->last_frame_was_speech(), std::optional<bool>(false)) << "raw decision, also in the hangover";
    h.feed("s");
    EXPECT_EQ(h.vad->last_frame_was_speech(), std::optional<bool>(true));

    // An error passes through and leaves the decision and counters; the caller keeps the failed
    // frame, so the run that opens next pre-rolls the frames around it but not the frame itself.
    Harness e;
    e.feed(std::string(3, '.') + "s");
    h.script->clear();
    auto failed = e.feed("x");
    EXPECT_TRUE(failed[0].empty());
    EXPECT_EQ(e.vad->last_frame_was_speech(), std::optional<bool>(true));
    auto opened = e.feed("s");
    EXPECT_EQ(opened[0], (std::vector<int>{1, 2, 3, 4, 6})) << "onset still counts the frame before the error";
}

TEST(SmoothedVad, ResetForgetsEverything) {
    Harness h;
    h.feed(std::string(5, '.') + "ss...");
    h.vad->reset();
    EXPECT_EQ(h.inner->resets, 1);
    EXPECT_EQ(h.vad->last_frame_was_speech(), std::optional<bool>(false));
    EXPECT_TRUE(h.delivered("s.").empty());
    auto opened = h.feed("ss");
    EXPECT_EQ(opened[1], range(11, 14)) << "history restarted at the reset";
}

TEST(SmoothedVad, IsSpeechRunsTheSmoothing) {
    Harness h;
    EXPECT_EQ(h.vad->is_speech(std::vector<float>(kVadFrameSamples)).value(), false);
    h.script->push_back(1);
    h.script->push_back(1);
    EXPECT_EQ(h.vad->is_speech(std::vector<float>(kVadFrameSamples)).value(), false);
    EXPECT_EQ(h.vad->is_speech(std::vector<float>(kVadFrameSamples)).value(), true);
}

} // namespace
