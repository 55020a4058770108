#pragma once
// One entry for every ONNX engine family: load a model folder into a loaded engine, then run its
// run step (run_step.h) on whole recordings. The transcription manager holds the result in its
// engine slot; releasing it releases the engine's sessions.
#include "kestrune/onnx/family.h"
#include "kestrune/onnx/run_step.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace kestrune {

class LoadedOnnxEngine {
public:
    virtual ~LoadedOnnxEngine() = default;
    virtual OnnxFamily family() const = 0;
    // The family's run step on one recording.
    virtual EngineResult<std::string> run(const RunRequest& request) const = 0;
    // The most samples one run takes (a longer recording is refused); none: any length.
    virtual std::optional<std::size_t> max_samples() const { return std::nullopt; }
};

// The family's loader on a model folder (Moonshine streaming without a file variant).
EngineResult<std::unique_ptr<LoadedOnnxEngine>> load_onnx_engine(OnnxFamily family, const std::filesystem::path& model_dir);

} // namespace kestrune
