#include "kestrune/onnx/run_step.h"

#include "kestrune/onnx/gigaam/gigaam.h"
#include "kestrune/onnx/parakeet/parakeet.h"
#include "kestrune/onnx/sense_voice/sense_voice.h"

#include <vector>

namespace kestrune {

namespace {
constexpr std::size_t kParakeetLeadIn = 4000; // 0.25 s of silence before the recording
}

EngineResult<std::string> run_step(const ParakeetEngine& engine, const RunRequest& request) {
    std::vector<float> padded(kParakeetLeadIn + request.samples.size(), 0.0f);
    std::copy(request.samples.begin(), request.samples.end(), padded.begin() + kParakeetLeadIn);
    const std::int64_t lens[] = {static_cast<std::int64_t>(padded.size())};
    auto texts = engine.transcribe(padded, 1, lens);
    if (!texts) return std::unexpected(texts.error());
    if (texts->empty()) return std::unexpected(EngineError::inference("No transcription result returned"));
    return std::move(texts->front());
}

EngineResult<std::string> run_step(const GigaAmEngine& engine, const RunRequest& request) { return engine.transcribe(request.samples); }

std::string_view sense_voice_language(std::string_view code) {
    if (code == "zh" || code == "zh-Hans" || code == "zh-Hant") return "zh";
    for (std::string_view same : {"en", "ja", "ko", "yue"})
        if (code == same) return same;
    return "auto";
}

EngineResult<std::string> run_step(const SenseVoiceEngine& engine, const RunRequest& request) {
    auto result = engine.transcribe(request.samples, sense_voice_language(request.language), true);
    if (!result) return std::unexpected(result.error());
    return std::move(result->text);
}

} // namespace kestrune
