#include "support/transcription_fakes.h"

#include <algorithm>
#include <fstream>

namespace test_support {

corvane::ModelInfo onnx_file_model(const std::filesystem::path& dir, std::string id, corvane::EngineType type) {
    corvane::ModelInfo m;
    m.id = id;
    m.name = "Model " + id;
    m.filename = id + ".onnx";
    m.engine_type = type;
    m.is_downloaded = true;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / m.filename) << "model";
    return m;
}

corvane::ModelInfo fixture_model(const std::filesystem::path& dir, std::string id, corvane::EngineType type,
                                 const std::filesystem::path& fixture) {
    corvane::ModelInfo m;
    m.id = id;
    m.name = "Model " + id;
    m.filename = id + fixture.extension().string();
    m.engine_type = type;
    m.is_downloaded = true;
    m.is_directory = std::filesystem::is_directory(fixture);
    std::filesystem::create_directories(dir);
    std::filesystem::copy(fixture, dir / m.filename, std::filesystem::copy_options::recursive);
    return m;
}

kestrune::EngineResult<std::string> ScriptedEngine::run(const kestrune::RunRequest& in) const {
    std::unique_lock l(script_->mu);
    script_->runs++;
    script_->languages.emplace_back(in.language);
    script_->running = true;
    script_->cv.notify_all();
    script_->cv.wait(l, [&] { return !script_->hold; });
    script_->running = false;
    if (!script_->throw_what.empty()) throw std::runtime_error(script_->throw_what);
    if (!script_->fail.empty()) return std::unexpected(kestrune::EngineError::inference(script_->fail));
    if (!script_->texts.empty())
        return script_->texts[std::min<std::size_t>(script_->runs - 1, script_->texts.size() - 1)];
    return script_->text;
}

corvane::OnnxEngineLoader scripted_loader(std::shared_ptr<EngineScript> script, std::shared_ptr<EngineScript> gate) {
    return [script, gate](kestrune::OnnxFamily family, const std::filesystem::path& path)
               -> kestrune::EngineResult<std::unique_ptr<kestrune::LoadedOnnxEngine>> {
        if (gate) {
            std::unique_lock l(gate->mu);
            gate->running = true;
            gate->cv.notify_all();
            gate->cv.wait(l, [&] { return !gate->hold; });
            gate->running = false;
        }
        {
            std::lock_guard l(script->mu);
            script->loaded_paths.push_back(path);
            if (!script->load_fail.empty()) return std::unexpected(kestrune::EngineError::other(script->load_fail));
        }
        return std::make_unique<ScriptedEngine>(family, script);
    };
}

} // namespace test_support
