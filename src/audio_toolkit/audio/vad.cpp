#include "audio_toolkit/audio/vad.h"

namespace corvane::audio_toolkit {

SmoothedVad::SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, std::size_t prefill_frames,
                         std::size_t hangover_frames, std::size_t onset_frames)
    : inner_(std::move(inner)), prefill_frames_(prefill_frames), hangover_frames_(hangover_frames),
      onset_frames_(onset_frames) {}

common::Result<std::optional<std::span<const float>>> SmoothedVad::speech_frame(std::span<const float> frame) {
    // The oldest frame's storage is reused for the new one once the history is full.
    HistoryFrame entry;
    if (history_.size() >= prefill_frames_ + 1) {
        entry = std::move(history_.front());
        history_.pop_front();
    }
    entry.samples.assign(frame.begin(), frame.end());
    entry.delivered = false;
    history_.push_back(std::move(entry));
    while (history_.size() > prefill_frames_ + 1) history_.pop_front();

    auto decision = inner_->is_speech(frame);
    if (!decision) {
        // The caller keeps a frame whose step failed: it must not go out a second time in a pre-roll.
        history_.back().delivered = true;
        return std::unexpected(decision.error());
    }
    bool speech = *decision;
    last_decision_ = speech;

    if (in_speech_) {
        if (speech) {
            hangover_remaining_ = hangover_frames_;
        } else if (hangover_remaining_ == 0) {
            in_speech_ = false;
            return std::optional<std::span<const float>>{};
        } else {
            --hangover_remaining_;
        }
        history_.back().delivered = true;
        return std::optional<std::span<const float>>{frame};
    }

    if (!speech) {
        onset_count_ = 0;
        return std::optional<std::span<const float>>{};
    }
    if (++onset_count_ < onset_frames_) return std::optional<std::span<const float>>{};

    in_speech_ = true;
    hangover_remaining_ = hangover_frames_;
    onset_count_ = 0;
    output_.clear();
    for (auto& f : history_) {
        if (f.delivered) continue;
        output_.insert(output_.end(), f.samples.begin(), f.samples.end());
        f.delivered = true;
    }
    return std::optional<std::span<const float>>{std::span<const float>(output_)};
}

common::Result<bool> SmoothedVad::is_speech(std::span<const float> frame) {
    auto kept = speech_frame(frame);
    if (!kept) return std::unexpected(kept.error());
    return kept->has_value();
}

std::optional<bool> SmoothedVad::keeps_next(std::size_t frames) const {
    if (in_speech_) return frames <= hangover_remaining_ ? std::optional<bool>(true) : std::nullopt;
    return onset_count_ + frames < onset_frames_ ? std::optional<bool>(false) : std::nullopt;
}

void SmoothedVad::reset() {
    inner_->reset();
    history_.clear();
    output_.clear();
    hangover_remaining_ = 0;
    onset_count_ = 0;
    in_speech_ = false;
    last_decision_ = false;
}

} // namespace corvane::audio_toolkit
