#pragma once
// What an ONNX engine's transcription returns: the text and, for engines that time their output
// (SenseVoice), the segments.
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct TranscriptSegment {
    std::string text;
    float start = 0; // seconds from the start of the audio
    float end = 0;
};

struct EngineTranscript {
    std::string text;
    std::optional<std::vector<TranscriptSegment>> segments; // absent for engines without timing
};

} // namespace kestrune
