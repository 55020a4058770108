#pragma once
// A single-frame detector that answers from a script, for tests of what sits around the model.
#include "audio_toolkit/audio/vad.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace audio_test {

struct DetectorScript {
    std::mutex mu;
    std::deque<int> answers; // 1 speech, 0 silence, -1 error; empty: `fallback`
    int fallback = 0;
    std::vector<std::size_t> hangovers_set;
    int resets = 0;
    int frames_seen = 0;
};

class ScriptedDetector final : public corvane::audio_toolkit::VoiceActivityDetector {
public:
    explicit ScriptedDetector(std::shared_ptr<DetectorScript> s) : s_(std::move(s)) {}
    common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float> f) override {
        auto r = is_speech(f);
        if (!r) return std::unexpected(r.error());
        return *r ? std::optional<std::span<const float>>(f) : std::nullopt;
    }
    common::Result<bool> is_speech(std::span<const float>) override {
        std::lock_guard l(s_->mu);
        ++s_->frames_seen;
        int v = s_->fallback;
        if (!s_->answers.empty()) {
            v = s_->answers.front();
            s_->answers.pop_front();
        }
        if (v < 0) return common::err("model failed");
        return v == 1;
    }
    void set_hangover_frames(std::size_t n) override {
        std::lock_guard l(s_->mu);
        s_->hangovers_set.push_back(n);
    }
    std::optional<bool> last_frame_was_speech() const override { return std::nullopt; }
    void reset() override {
        std::lock_guard l(s_->mu);
        ++s_->resets;
    }

private:
    std::shared_ptr<DetectorScript> s_;
};

} // namespace audio_test
