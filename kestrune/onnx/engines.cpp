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

template <class Engine, OnnxFamily F>
class Holder final : public LoadedOnnxEngine {
public:
    explicit Holder(Engine engine) : engine_(std::move(engine)) {}
    OnnxFamily family() const override { return F; }
    EngineResult<std::string> run(const RunRequest& request) const override { return run_step(engine_, request); }
    std::optional<std::size_t> max_samples() const override {
        if constexpr (F == OnnxFamily::Moonshine) return kMoonshineMaxSamples;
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
    case OnnxFamily::Parakeet: return hold<ParakeetEngine, OnnxFamily::Parakeet>(ParakeetEngine::load(model_dir));
    case OnnxFamily::SenseVoice: return hold<SenseVoiceEngine, OnnxFamily::SenseVoice>(SenseVoiceEngine::load(model_dir));
    case OnnxFamily::GigaAm: return hold<GigaAmEngine, OnnxFamily::GigaAm>(GigaAmEngine::load(model_dir));
    case OnnxFamily::Moonshine: return hold<MoonshineEngine, OnnxFamily::Moonshine>(MoonshineEngine::load(model_dir));
    case OnnxFamily::MoonshineStreaming:
        return hold<MoonshineStreamingEngine, OnnxFamily::MoonshineStreaming>(MoonshineStreamingEngine::load(model_dir));
    case OnnxFamily::Canary: return hold<CanaryEngine, OnnxFamily::Canary>(CanaryEngine::load(model_dir));
    case OnnxFamily::Cohere: return hold<CohereEngine, OnnxFamily::Cohere>(CohereEngine::load(model_dir));
    }
    return std::unexpected(EngineError::other("unknown engine family"));
}

} // namespace kestrune
