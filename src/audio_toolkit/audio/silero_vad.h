#pragma once
// The single-frame detector: one step of the Silero VAD v4 model per 480-sample frame, speech when
// the model's probability is above the threshold (0.3). The model's recurrent state carries over
// from frame to frame until reset().
//
// Model contract: inputs "input" f32 [1, 480], "sr" i64 [1] (16000), "h" and "c" f32 [2, 1, 64];
// outputs "output" (element 0: the speech probability), "hn" and "cn" (128 values each: the next
// state). The session has one intra-op and one inter-op thread and the default (sequential)
// execution mode.
#include "audio_toolkit/audio/vad.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace corvane::audio_toolkit {

inline constexpr float kSileroThreshold = 0.3f;
// The model file, relative to the program's resource folder.
inline constexpr std::string_view kSileroModelResource = "resources/models/silero_vad_v4.onnx";

class SileroVad final : public VoiceActivityDetector {
public:
    // "Failed to create VAD: {}" when the model cannot be loaded.
    static common::Result<std::unique_ptr<SileroVad>> create(const std::filesystem::path& model,
                                                             float threshold = kSileroThreshold);
    ~SileroVad() override;

    common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float> frame) override;
    common::Result<bool> is_speech(std::span<const float> frame) override;
    void set_hangover_frames(std::size_t) override {}
    std::optional<bool> last_frame_was_speech() const override { return std::nullopt; }
    void reset() override;

    // One model step: the speech probability of the frame ("expected {} samples, got {}" for a
    // frame of another length, "Silero VAD error: {}" when the step fails).
    common::Result<float> probability(std::span<const float> frame);

private:
    struct Model;
    explicit SileroVad(std::unique_ptr<Model> model, float threshold);
    std::unique_ptr<Model> model_;
    float threshold_;
};

// The Silero detector of the model file, as the detector interface its users hold.
common::Result<std::unique_ptr<VoiceActivityDetector>> load_silero_detector(const std::filesystem::path& model);

} // namespace corvane::audio_toolkit
