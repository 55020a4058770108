#pragma once
// The engine held by the transcription manager's slot: one loaded speech engine of one family.
#include "managers/model/model_info.h"

#include "kestrune/onnx/engine_error.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// The inputs a family's entry step may use besides the samples.
struct OnnxRunInputs {
    std::string_view language;         // the language resolved for the model
    bool translate_to_english = false; // the `translate_to_english` setting
};

// A built-in ONNX engine of one family with its entry step: from 16 kHz mono samples (never empty)
// to one text. Releasing the object releases its ONNX Runtime sessions.
class OnnxEngine {
public:
    virtual ~OnnxEngine() = default;
    virtual EngineType type() const = 0;
    virtual kestrune::EngineResult<std::string> run(std::span<const float> samples, const OnnxRunInputs& inputs) = 0;
};

struct LoadedEngine {
    EngineType type = EngineType::Parakeet;
    std::unique_ptr<OnnxEngine> onnx; // every family but TranscribeCpp
};

// The slot's content: the engine together with the id of the model it was loaded for, so a run
// always takes both at once.
struct EngineSlot {
    std::string model_id;
    LoadedEngine engine;
};

// "Parakeet transcription failed: {}" and its siblings, by family.
std::string engine_failure_message(EngineType type, std::string_view cause);
// "Failed to load parakeet model {}: {}" and its siblings, by family (TranscribeCpp: the model load).
std::string engine_load_failure_message(EngineType type, std::string_view model_id, std::string_view cause);

} // namespace corvane
