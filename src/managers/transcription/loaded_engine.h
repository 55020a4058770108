#pragma once
// The engine held by the transcription manager's slot: one loaded speech engine of one family.
#include "catalog/model_info.h"

#include "kestrune/native/model.h"
#include "kestrune/onnx/engines.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

struct LoadedEngine {
    EngineType type = EngineType::Parakeet;
    std::unique_ptr<kestrune::LoadedOnnxEngine> onnx;      // every family but TranscribeCpp
    std::unique_ptr<kestrune::native::NativeSession> native; // TranscribeCpp: keeps its model alive
};

// The slot's content: the engine together with the id of the model it was loaded for, so a run
// always takes both at once.
struct EngineSlot {
    std::string model_id;
    LoadedEngine engine;
};

// The most samples one run of the engine takes (Moonshine's 64 s, a native model's input limit);
// none: any length.
std::optional<std::size_t> engine_input_limit(const LoadedEngine& engine);

// "Failed to create session for whisper model {}: {}".
std::string native_session_failure_message(std::string_view model_id, std::string_view cause);
// "Parakeet transcription failed: {}" and its siblings, by family.
std::string engine_failure_message(EngineType type, std::string_view cause);
// "Failed to load parakeet model {}: {}" and its siblings, by family (TranscribeCpp: the model load).
std::string engine_load_failure_message(EngineType type, std::string_view model_id, std::string_view cause);

} // namespace corvane
