#pragma once
// Command bodies of the model pages and the first-run setup: model lists, selection and load state,
// rescan, download, cancel and delete, the models folder, the default model's download and status,
// and the model licences. Errors are the texts the front end receives.
#include "catalog/licenses.h"
#include "common/result.h"
#include "ipc/command.h"
#include "ipc/types.h"
#include "managers/model/default_model_download.h"
#include "catalog/model_info.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane {
class ModelManager;
class TranscriptionManager;
} // namespace corvane

namespace corvane::commands {

// The models the selector shows, in display order.
common::Result<std::vector<ModelInfo>> get_available_models(ipc::State<ModelManager> models);
// One model's record, or null for an unknown id (exact, case-sensitive).
common::Result<std::optional<ModelInfo>> get_model_info(ipc::State<ModelManager> models, std::string model_id);

// True whenever no model id is recorded as loaded (also while a load builds its engine).
common::Result<bool> is_model_loading(ipc::State<TranscriptionManager> transcription);
// The loaded model's id, or null.
common::Result<std::optional<std::string>> get_transcription_model_status(ipc::State<TranscriptionManager> transcription);
// The selected model as stored (possibly empty).
common::Result<std::string> get_current_model();
// Stores the choice and loads it (or only stores it when models unload right after use); its
// events go out through the model manager. Errors: "Model load already in progress", "Model not
// found: {}", "Model not downloaded: {}", or the load's own text.
common::Status set_active_model(ipc::State<ModelManager> models, ipc::State<TranscriptionManager> transcription,
                                std::string model_id);
// Runs the rescan on the blocking pool and waits for it; "rescan task panicked: {}" if it fails.
common::Status rescan_local_models(ipc::State<ModelManager> models);
// Never fails, whether or not the id downloads.
common::Status cancel_download(ipc::State<ModelManager> models, std::string model_id);

// Runs the download to its end; a failure is also sent as "model-download-failed"
// {"error", "model_id"}. A cancelled download answers null.
common::Status download_model(ipc::State<ModelManager> models, std::string model_id);
// Unloads the engine and clears the selection first when the model is the selected one, then
// deletes its files.
common::Status delete_model(ipc::State<ModelManager> models, ipc::State<TranscriptionManager> transcription,
                            std::string model_id);
// Creates the models folder when missing and shows it in the file manager.
common::Status open_models_dir(shell::App& app);

// Downloads (or resumes) the pinned default model with its licence and notice files, verifies the
// SHA-256, then registers and selects it; progress arrives as "default-model-progress" events.
// Answers false when a download is already running.
common::Result<bool> download_default_model(ipc::State<ModelManager> models);
// Whether the built-in speech model is ready, and how far an interrupted first-run download got.
DefaultModelStatus get_default_model_status(ipc::State<ModelManager> models);
// The model the first-run setup downloads (with download_model) in place of the default model when
// this build cannot run the default; null when it can, and the setup downloads the default model.
std::optional<ModelInfo> get_first_run_model(ipc::State<ModelManager> models);
// The licence and attribution of every speech model the program offers, the default model first,
// for the open-source licences view.
std::vector<ModelLicense> get_model_licenses();

} // namespace corvane::commands

// ModelSource travels tagged by its variant: {"Url": {...}}, {"HuggingFace": {...}} or "Local".
template <>
struct corvane::ipc::IpcType<corvane::ModelSource> {
    static TypeExpr describe(TypeCollection& c);
    static common::ojson encode(const corvane::ModelSource& source) { return corvane::model_source_json(source); }
};

VEMTRA_IPC_ENUM_SPELLED(corvane::EngineType, corvane::kEngineTypeSpellings)
VEMTRA_IPC_RECORD(corvane::ModelInfo, id, name, description, filename, source, size_mb, is_downloaded, is_downloading,
                  partial_size, is_directory, engine_type, accuracy_score, speed_score, supports_translation,
                  is_recommended, supported_languages, supports_language_selection, is_custom, is_bundled,
                  supports_streaming, supports_language_detection, is_runnable)
VEMTRA_IPC_RECORD(corvane::ModelLicense, repo_id, name, base_model, license, license_url, attribution, bundled)
VEMTRA_IPC_RECORD(corvane::DefaultModelStatus, installed, shipped, downloading, downloaded_bytes, total_bytes, source_host)
