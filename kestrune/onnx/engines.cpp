#include "kestrune/onnx/engines.h"

#include "kestrune/onnx/canary/canary.h"
#include "kestrune/onnx/cohere/cohere.h"
#include "kestrune/onnx/gigaam/gigaam.h"
#include "kestrune/onnx/moonshine/model.h"
#include "kestrune/onnx/moonshine/streaming.h"
#include "kestrune/onnx/parakeet/parakeet.h"
#include "kestrune/onnx/sense_voice/sense_voice.h"

namespace kestrune {

namespace {

// An engine class with a `kMaxSamples` member takes at most that many samples in one run.
template <class Engine, OnnxFamily F>
class Holder final : public LoadedOnnxEngine {
public:
    explicit Holder(Engine engine) : engine_(std::move(engine)) {}
    OnnxFamily family() const override { return F; }
    EngineResult<std::string> run(const RunRequest& request) const override { return run_step(engine_, request); }
    std::optional<std::size_t> max_samples() const override {
        if constexpr (requires { Engine::kMaxSamples; }) return Engine::kMaxSamples;
        return std::nullopt;
    }

private:
    Engine engine_;
};

template <class Engine, OnnxFamily F>
EngineResult<std::unique_ptr<LoadedOnnxEngine>> hold(EngineResult<Engine> loaded) {
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return std::unique_ptr<LoadedOnnxEngine>(std::make_unique<Holder<Engine, F>>(std::move(*loaded)));
}

} // namespace

EngineResult<std::unique_ptr<LoadedOnnxEngine>> load_onnx_engine(OnnxFamily family, const std::filesystem::path& model_dir) {
    switch (family) {
#define KESTRUNE_ONNX_FAMILY_LOAD(name, engine)                                                     \
    case OnnxFamily::name: return hold<engine, OnnxFamily::name>(engine::load(model_dir));
        KESTRUNE_ONNX_FAMILIES(KESTRUNE_ONNX_FAMILY_LOAD)
#undef KESTRUNE_ONNX_FAMILY_LOAD
    }
    return std::unexpected(EngineError::other("unknown engine family"));
}

} // namespace kestrune
