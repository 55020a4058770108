#pragma once
// The run steps of the ONNX engine families: the entry the transcription manager calls with a
// whole recording. Each step prepares the family's inputs from the samples and the manager's
// language choice, runs the family's inference and returns one text (segments, timings and token
// lists are dropped) or the first EngineError. The manager puts its family message around a
// failure ("Parakeet transcription failed: {}", ...).
//
// One overload per family, selected by the engine type; the manager's engine slot visits its
// variant and calls run_step on the engine it holds. A family's overload is defined beside its
// engine (run_step_<family>.cpp or the family's own module).
#include "kestrune/onnx/engine_error.h"

#include <span>
#include <string>
#include <string_view>

namespace kestrune {

class ParakeetEngine;
class GigaAmEngine;
class SenseVoiceEngine;
class MoonshineEngine;
class MoonshineStreamingEngine;
class CanaryEngine;
class CohereEngine;

struct RunRequest {
    std::span<const float> samples; // 16 kHz mono, not empty (the manager answers empty audio itself)
    std::string_view language;      // the language resolved for the model ("auto", "en", "zh-Hant", ...)
    bool translate_to_english = false;
};

// Parakeet: 4000 zero samples, then the recording, as a batch of one; the first text.
EngineResult<std::string> run_step(const ParakeetEngine& engine, const RunRequest& request);
// GigaAM: features, CTC and token text (the language is not used).
EngineResult<std::string> run_step(const GigaAmEngine& engine, const RunRequest& request);
// SenseVoice: the language mapped to the model's names, inverse text normalisation on.
EngineResult<std::string> run_step(const SenseVoiceEngine& engine, const RunRequest& request);

// Moonshine: at most 6 tokens per second of audio (variant 7), refused outside 0.1 s to 64 s.
EngineResult<std::string> run_step(const MoonshineEngine& engine, const RunRequest& request);
// Moonshine streaming: the token ids of the whole recording as text (the language is not used).
EngineResult<std::string> run_step(const MoonshineStreamingEngine& engine, const RunRequest& request);
// Canary: source language the resolved one ("auto" -> "en"), target "en" when translating.
EngineResult<std::string> run_step(const CanaryEngine& engine, const RunRequest& request);
// Cohere: "auto" -> no language, "zh-Hans"/"zh-Hant" -> "zh"; translation always off.
EngineResult<std::string> run_step(const CohereEngine& engine, const RunRequest& request);

// The SenseVoice language name of a resolved code: "zh", "zh-Hans", "zh-Hant" -> "zh"; "en", "ja",
// "ko", "yue" unchanged; anything else -> "auto".
std::string_view sense_voice_language(std::string_view code);

} // namespace kestrune
