#include "kestrune/onnx/engines.h"

#include "kestrune/onnx/gigaam/gigaam.h"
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
    case OnnxFamily::Moonshine:
    case OnnxFamily::MoonshineStreaming:
    case OnnxFamily::Canary:
    case OnnxFamily::Cohere:
        break; // these families join the table with their run steps
    }
    return std::unexpected(EngineError::other("this engine family has no run step yet"));
}

} // namespace kestrune
