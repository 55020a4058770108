#include "commands/models.h"

#include "catalog/bundled.h"
#include "commands/app.h"
#include "common/thread_pool.h"
#include "managers/model/model_manager.h"
#include "managers/model/model_switch.h"
#include "managers/model/runnable.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/events.h"

#include <fmt/core.h>

namespace corvane::ipc {

TypeExpr IpcType<ModelSource>::describe(TypeCollection& c) {
    return c.reference<ModelSource>([](TypeCollection&) {
        NamedType t;
        t.name = "ModelSource";
        t.shape = NamedType::Shape::Custom;
        t.typescript = R"({ Url: { url: string; sha256: string | null } } | { HuggingFace: { repo_id: string; revision: string } } | "Local")";
        return t;
    });
}

} // namespace corvane::ipc

namespace corvane::commands {

namespace {

// The model manager's events as an emitter, for the parts that take one.
class ManagerEvents final : public shell::EventEmitter {
public:
    explicit ManagerEvents(const ModelManager& models) : models_(models) {}
    void emit(std::string_view event, const common::ojson& payload) override { models_.emit(event, payload); }
    void emit_to(std::string_view, std::string_view event, const common::ojson& payload) override { emit(event, payload); }

private:
    const ModelManager& models_;
};

} // namespace

common::Result<std::vector<ModelInfo>> get_available_models(ipc::State<ModelManager> models) {
    return models->get_available_models();
}

common::Result<std::optional<ModelInfo>> get_model_info(ipc::State<ModelManager> models, std::string model_id) {
    return models->get_model_info(model_id);
}

common::Result<bool> is_model_loading(ipc::State<TranscriptionManager> transcription) {
    return !transcription->get_current_model().has_value();
}

common::Result<std::optional<std::string>> get_transcription_model_status(ipc::State<TranscriptionManager> transcription) {
    return transcription->get_current_model();
}

common::Result<std::string> get_current_model() { return get_settings().selected_model; }

common::Status set_active_model(ipc::State<ModelManager> models, ipc::State<TranscriptionManager> transcription,
                                std::string model_id) {
    ManagerEvents events(*models);
    return switch_active_model(*models, *transcription, events, model_id);
}

common::Status rescan_local_models(ipc::State<ModelManager> models) {
    try {
        return common::blocking_pool().spawn([m = models.shared()] { return m->rescan_local_models(); }).get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("rescan task panicked: {}", e.what()));
    }
}

common::Status cancel_download(ipc::State<ModelManager> models, std::string model_id) {
    models->cancel_download(model_id);
    return {};
}

common::Status download_model(ipc::State<ModelManager> models, std::string model_id) {
    auto r = models->download_model(model_id);
    if (r) return r;
    common::ojson payload;
    payload["error"] = r.error();
    payload["model_id"] = model_id;
    models->emit("model-download-failed", payload);
    return r;
}

common::Status delete_model(ipc::State<ModelManager> models, ipc::State<TranscriptionManager> transcription,
                            std::string model_id) {
    if (get_settings().selected_model == model_id) {
        transcription->unload_model();
        if (auto st = save_settings([](AppSettings& s) { s.selected_model.clear(); }); !st) return st;
    }
    return models->delete_model(model_id);
}

common::Status open_models_dir(shell::App& app) {
    auto data = app_data_dir(app);
    if (!data) return common::err(fmt::format("Failed to get app data directory: {}", data.error()));
    const auto folder = *data / "models";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return common::err(fmt::format("Failed to create models folder: {}", ec.message()));
    if (auto r = app.open_url(folder.string()); !r) return common::err(fmt::format("Failed to open models folder: {}", r.error()));
    return {};
}

common::Result<bool> download_default_model(ipc::State<ModelManager> models) {
    return corvane::download_default_model(*models, force_bundled_model_descriptor());
}

DefaultModelStatus get_default_model_status(ipc::State<ModelManager> models) {
    return corvane::get_default_model_status(*models, force_bundled_model_descriptor());
}

std::optional<ModelInfo> get_first_run_model(ipc::State<ModelManager> models) {
    return corvane::first_run_model(*models, force_bundled_model_descriptor());
}

std::vector<ModelLicense> get_model_licenses() { return corvane::get_model_licenses(); }

} // namespace corvane::commands
