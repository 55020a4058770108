#pragma once
// A voice-activity detector that keeps every frame, so that a recording holds exactly what was
// pushed to the device.
#include "audio_toolkit/audio/vad.h"

namespace test_support {

class KeepEveryFrame final : public corvane::audio_toolkit::VoiceActivityDetector {
public:
    common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float> f) override {
        return std::optional<std::span<const float>>(f);
    }
    common::Result<bool> is_speech(std::span<const float>) override { return true; }
    void set_hangover_frames(std::size_t) override {}
    std::optional<bool> last_frame_was_speech() const override { return true; }
    void reset() override {}
};

} // namespace test_support
