#include "managers/transcription/long_audio.h"

#include "audio_toolkit/audio/silero_vad.h"

#include <algorithm>
#include <optional>

namespace corvane {
namespace {

using audio_toolkit::kVadFrameSamples;

// One second at 16 kHz: the shortest piece a cut leaves behind (or half the limit when that is less).
constexpr std::size_t kShortestPiece = 16000;

struct Pause {
    std::size_t begin = 0; // samples
    std::size_t end = 0;
};

std::vector<Pause> pauses_of(const std::vector<bool>& speech) {
    std::vector<Pause> out;
    for (std::size_t f = 0; f < speech.size();) {
        if (speech[f]) {
            ++f;
            continue;
        }
        const std::size_t first = f;
        while (f < speech.size() && !speech[f]) ++f;
        out.push_back({first * kVadFrameSamples, f * kVadFrameSamples});
    }
    return out;
}

// The middle of the longest stretch of pause within [low, high] (the later one among equals);
// none when no pause overlaps it.
std::optional<std::size_t> longest_pause_within(const std::vector<Pause>& pauses, std::size_t low, std::size_t high) {
    std::optional<std::size_t> cut;
    std::size_t longest = 0;
    for (const auto& p : pauses) {
        const std::size_t begin = std::max(p.begin, low), end = std::min(p.end, high);
        if (begin >= end) continue;
        if (!cut || end - begin >= longest) {
            longest = end - begin;
            cut = begin + (end - begin) / 2;
        }
    }
    return cut;
}

} // namespace

PauseDetectorFactory silero_pause_detector(const AppDirs& dirs) {
    const auto model = dirs.resource(audio_toolkit::kSileroModelResource);
    return [model]() -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
        if (!model) return common::err("no resource folder for the voice-activity model");
        return audio_toolkit::load_silero_detector(*model);
    };
}

std::vector<bool> speech_frames(std::span<const float> samples, audio_toolkit::VoiceActivityDetector* detector) {
    const std::size_t frames = samples.size() / kVadFrameSamples;
    if (!detector) return std::vector<bool>(frames, true);
    detector->reset();
    std::vector<bool> speech(frames, true);
    for (std::size_t f = 0; f < frames; ++f) {
        auto decision = detector->is_speech(samples.subspan(f * kVadFrameSamples, kVadFrameSamples));
        speech[f] = !decision || *decision;
    }
    return speech;
}

std::vector<AudioPiece> split_at_pauses(std::size_t total, std::size_t limit, const std::vector<bool>& speech) {
    if (limit == 0 || total <= limit) return {{0, total}};
    const auto pauses = pauses_of(speech);
    const std::size_t shortest = std::min(kShortestPiece, limit / 2);
    std::vector<AudioPiece> pieces;
    std::size_t start = 0;
    while (total - start > limit) {
        // The cut leaves at least `shortest` samples on both sides.
        const std::size_t high = std::min(start + limit, total - shortest);
        const std::size_t middle = start + limit / 2;
        auto cut = longest_pause_within(pauses, middle, high);
        if (!cut && start + shortest < middle) cut = longest_pause_within(pauses, start + shortest, middle);
        const std::size_t at = cut.value_or(high);
        pieces.push_back({start, at});
        start = at;
    }
    pieces.push_back({start, total});
    return pieces;
}

} // namespace corvane
