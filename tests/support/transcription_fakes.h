#pragma once
// Fakes for testing the transcription manager: a model registry, scripted ONNX engines and a
// settings record the test can change while the manager runs.
#include "managers/transcription/transcription_manager.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

class FakeModels final : public corvane::TranscriptionModels {
public:
    explicit FakeModels(std::filesystem::path models_dir) : dir_(std::move(models_dir)) {}

    void put(corvane::ModelInfo info) {
        std::lock_guard l(mu_);
        models_[info.id] = std::move(info);
    }
    void set_bundled(std::string id, std::filesystem::path p) {
        std::lock_guard l(mu_);
        bundled_[std::move(id)] = std::move(p);
    }
    struct Caps {
        std::string id;
        bool streaming, translation, detection;
        std::vector<std::string> languages;
    };
    std::vector<Caps> capability_updates() const {
        std::lock_guard l(mu_);
        return caps_;
    }

    std::optional<corvane::ModelInfo> get_model_info(std::string_view id) override {
        std::lock_guard l(mu_);
        auto it = models_.find(std::string(id));
        if (it == models_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::filesystem::path> bundled_model_path(std::string_view id) override {
        std::lock_guard l(mu_);
        auto it = bundled_.find(std::string(id));
        if (it == bundled_.end()) return std::nullopt;
        return it->second;
    }
    std::filesystem::path models_dir() override { return dir_; }
    std::optional<std::filesystem::path> find_in_hub_cache(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void update_model_capabilities(std::string_view id, bool streaming, bool translation, bool detection,
                                   std::vector<std::string> languages) override {
        std::lock_guard l(mu_);
        caps_.push_back({std::string(id), streaming, translation, detection, std::move(languages)});
    }

private:
    std::filesystem::path dir_;
    mutable std::mutex mu_;
    std::map<std::string, corvane::ModelInfo> models_;
    std::map<std::string, std::filesystem::path> bundled_;
    std::vector<Caps> caps_;
};

// A downloaded single-file model of an ONNX family whose file exists in `dir`.
corvane::ModelInfo onnx_file_model(const std::filesystem::path& dir, std::string id,
                                   corvane::EngineType type = corvane::EngineType::Parakeet);
// A downloaded model of the engine type that is a copy, in `dir`, of a generated fixture (a model
// folder, or a native model's file).
corvane::ModelInfo fixture_model(const std::filesystem::path& dir, std::string id, corvane::EngineType type,
                                 const std::filesystem::path& fixture);

// What a scripted engine does on its next runs; shared by the engine and the test.
struct EngineScript {
    std::mutex mu;
    std::condition_variable cv;
    std::string text = "scripted text";
    std::vector<std::string> texts; // when not empty, run n answers texts[n] (the last one after)
    std::string fail;       // non-empty: an inference error with this message
    std::string throw_what; // non-empty: the run throws
    std::string load_fail;  // non-empty: the loader fails with this text
    bool hold = false;      // the run waits until hold is cleared
    bool running = false;
    int runs = 0;
    std::vector<std::string> languages; // the language of each run
    std::vector<std::filesystem::path> loaded_paths;

    void release() {
        std::lock_guard l(mu);
        hold = false;
        cv.notify_all();
    }
    void wait_running() {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return running; });
    }
};

class ScriptedEngine final : public kestrune::LoadedOnnxEngine {
public:
    ScriptedEngine(kestrune::OnnxFamily family, std::shared_ptr<EngineScript> script)
        : family_(family), script_(std::move(script)) {}
    kestrune::OnnxFamily family() const override { return family_; }
    kestrune::EngineResult<std::string> run(const kestrune::RunRequest& request) const override;

private:
    kestrune::OnnxFamily family_;
    std::shared_ptr<EngineScript> script_;
};

// A loader that builds ScriptedEngines; `gate` (when set) makes each load wait until released.
corvane::OnnxEngineLoader scripted_loader(std::shared_ptr<EngineScript> script,
                                          std::shared_ptr<EngineScript> gate = nullptr);

// The settings record a test changes while the manager reads it.
class SettingsBox {
public:
    SettingsBox() : s_(corvane::default_app_settings()) {}
    corvane::AppSettings get() const {
        std::lock_guard l(mu_);
        return s_;
    }
    template <class F>
    void change(F&& f) {
        std::lock_guard l(mu_);
        f(s_);
    }
    std::function<corvane::AppSettings()> reader() {
        return [this] { return get(); };
    }

private:
    mutable std::mutex mu_;
    corvane::AppSettings s_;
};

} // namespace test_support
