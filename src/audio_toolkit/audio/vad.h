#pragma once
// Voice-activity detection: the detector interface and the smoothing stage that turns single-frame
// decisions into speech runs with lead-in and hangover. The model-backed detector is silero_vad.h.
// Frames are 480 samples of 16 kHz mono audio (30 ms).
#include "common/result.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvane::audio_toolkit {

inline constexpr std::size_t kVadFrameSamples = 480;

class VoiceActivityDetector {
public:
    virtual ~VoiceActivityDetector() = default;
    // Classifies one frame. No value: not speech, keep nothing. A span: the samples to keep, either
    // the caller's own frame or a buffer inside the detector valid until the next call.
    virtual common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float> frame) = 0;
    virtual common::Result<bool> is_speech(std::span<const float> frame) = 0;
    // Frames still kept after the last speech frame; detectors without hangover ignore it.
    virtual void set_hangover_frames(std::size_t count) = 0;
    // The raw decision for the last classified frame; none when the detector does not keep it.
    virtual std::optional<bool> last_frame_was_speech() const = 0;
    // Forgets everything learned from earlier frames.
    virtual void reset() = 0;
    // What becomes of the next `frames` frames whatever they hold: all kept (true), none kept
    // (false); none when it depends on what they hold.
    virtual std::optional<bool> keeps_next(std::size_t /*frames*/) const { return std::nullopt; }
};

// Opens a run after `onset` consecutive speech frames and then also delivers up to `prefill`
// earlier frames; keeps delivering `hangover` frames after the last speech frame. A frame is
// delivered at most once: a run that opens while frames of the previous run are still in the
// history pre-rolls only the frames that have not gone out yet, and a frame whose step failed
// counts as delivered (the caller keeps it).
class SmoothedVad final : public VoiceActivityDetector {
public:
    SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, std::size_t prefill_frames, std::size_t hangover_frames,
                std::size_t onset_frames);

    common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float> frame) override;
    common::Result<bool> is_speech(std::span<const float> frame) override;
    void set_hangover_frames(std::size_t count) override { hangover_frames_ = count; }
    std::optional<bool> last_frame_was_speech() const override { return last_decision_; }
    void reset() override;
    // Within a run, each frame either is speech (the hangover starts again) or uses up one frame of
    // the hangover: the run delivers as many frames as the hangover has left, at least. Outside a
    // run, fewer frames than the onset still needs cannot open one.
    std::optional<bool> keeps_next(std::size_t frames) const override;

private:
    struct HistoryFrame {
        std::vector<float> samples;
        bool delivered = false;
    };
    std::unique_ptr<VoiceActivityDetector> inner_;
    std::size_t prefill_frames_;
    std::size_t hangover_frames_;
    std::size_t onset_frames_;
    std::deque<HistoryFrame> history_;
    std::vector<float> output_;
    std::size_t hangover_remaining_ = 0;
    std::size_t onset_count_ = 0;
    bool in_speech_ = false;
    bool last_decision_ = false;
};

} // namespace corvane::audio_toolkit
