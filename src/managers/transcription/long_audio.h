#pragma once
// Recordings longer than the loaded engine takes in one run (Moonshine's 64 s, a native model's
// input limit): cut at the speaker's pauses into pieces within the limit, so each piece is
// transcribed on its own and the texts are joined in order. The pauses are the frames the
// voice-activity detector does not take for speech; where a stretch within the limit has none, the
// cut falls at the limit.
#include "platform/app_dirs.h"
#include "audio_toolkit/audio/vad.h"
#include "common/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace corvane {

// Makes the single-frame detector that finds the pauses of one long recording (a fresh state for
// each recording).
using PauseDetectorFactory =
    std::function<common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>>()>;

// The Silero voice-activity model among the program's resources.
PauseDetectorFactory silero_pause_detector(const AppDirs& dirs);

// Samples [begin, end) of the recording.
struct AudioPiece {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const AudioPiece&) const = default;
};

// The speech decision of every whole 480-sample frame, in order; a frame the detector fails on
// counts as speech (no cut is made inside it). Without a detector every frame is speech.
std::vector<bool> speech_frames(std::span<const float> samples, audio_toolkit::VoiceActivityDetector* detector);

// Cuts `total` samples into consecutive pieces of at most `limit` samples that cover them all.
// Each cut lies in the middle of the longest pause of the stretch that ends at the limit, looked
// for in the stretch's second half first (so pieces do not get needlessly short); with no pause
// at all it falls at the limit. No piece after a cut is shorter than a second (or half the
// limit), so an engine's shortest accepted length is never undercut.
std::vector<AudioPiece> split_at_pauses(std::size_t total, std::size_t limit, const std::vector<bool>& speech);

} // namespace corvane
