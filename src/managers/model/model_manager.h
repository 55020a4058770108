#pragma once
// The one model manager of the process: the registry of every model the program can use (built-in
// table, compiled-in catalog, custom files, hub-cache models), download state kept in step with the
// disk, the installed default model, and a usable selected model.
#include "platform/app_dirs.h"
#include "common/cancel.h"
#include "common/result.h"
#include "kestrune/native/architectures.h"
#include "catalog/model_info.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct DownloadSettings;
namespace shell {
class EventEmitter;
}

// The model hub the catalog repositories are fetched from.
inline constexpr std::string_view kDefaultHubEndpoint = "https://huggingface.co";

struct ModelManagerOptions {
    AppDirs dirs;
    // The model hub's shared cache; none: no cache (nothing found in it).
    std::optional<std::filesystem::path> hub_cache_dir;
    std::string hub_endpoint = std::string(kDefaultHubEndpoint);
    // Download, deletion and rescan events to every window; none: they are not sent.
    std::shared_ptr<shell::EventEmitter> events;
    // The real ones (DownloadSettings::defaults) when empty.
    std::shared_ptr<const DownloadSettings> downloads;
    // The program's own model rows (builtin_models()) unless given.
    std::optional<std::vector<ModelInfo>> model_table;
    // What the native speech library runs; the loaded library's statement unless given.
    std::optional<kestrune::native::SupportedArchitectures> native_architectures;

    // The real locations: the given folders and this user's hub cache.
    static ModelManagerOptions with_defaults(AppDirs dirs);
};

// A value shared with download tasks, guarded by its own lock.
template <class T>
struct Guarded {
    std::mutex mu;
    T value;
};

class ModelManager {
public:
    // Builds the manager: models folder, registry, default model, one-time migrations, download
    // status and selection. Reads the settings and may change the selection, without waiting for
    // its write (SelectionWrite::Staged).
    static common::Result<std::shared_ptr<ModelManager>> create(ModelManagerOptions options);

    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    const std::filesystem::path& models_dir() const { return models_dir_; }
    const std::optional<std::filesystem::path>& hub_cache_dir() const { return hub_cache_dir_; }
    const std::string& hub_endpoint() const { return hub_endpoint_; }
    const AppDirs& dirs() const { return dirs_; }

    // A copy of the entry with this id.
    std::optional<ModelInfo> get_model_info(std::string_view id) const;
    // Copies of every entry, in id order.
    std::vector<ModelInfo> all_models() const;
    // What the native speech library runs (read once, at construction).
    const kestrune::native::SupportedArchitectures& native_architectures() const { return native_; }
    // After a native model has loaded: its capabilities and (when not empty) its languages.
    void update_model_capabilities(std::string_view id, bool supports_streaming, bool supports_translation,
                                   bool supports_language_detection, std::vector<std::string> languages);

    // Recomputes is_downloaded, is_downloading and partial_size of every entry and removes leftover
    // extraction folders.
    void update_download_status();
    // How a selection made by the manager reaches the settings file.
    enum class SelectionWrite {
        // Written before the call answers: the answer is the write's error, and a selection the
        // disk cannot keep leaves the one stored.
        Answered,
        // In the settings at once, written by the settings store's own writer (which logs a write
        // that fails); the answer is only a refusal of the store. The start's selections: the
        // start runs on the main thread, which never waits for the disk.
        Staged,
    };
    // Selects the installed default model when the selection is empty, unknown or not downloaded.
    common::Status select_bundled_model_if_needed(SelectionWrite write = SelectionWrite::Answered);
    // Clears a selection that names no entry; once onboarding is complete, selects the first
    // downloaded model of the available list when nothing is selected.
    common::Status auto_select_model(SelectionWrite write = SelectionWrite::Answered);

    // The featured, downloaded and custom models, in display order; the caller owns the copies.
    std::vector<ModelInfo> get_available_models() const;

    // The installed default model's file when `id` is the default model's id.
    std::optional<std::filesystem::path> bundled_model_path(std::string_view id) const;
    // Records the installed default model (the first-run download calls this after installing it).
    void set_bundled_model(std::string id, std::filesystem::path path);

    // Downloads one model of the registry: from its address into the models folder (resumed,
    // checked by size and digest, unpacked when it is a folder), or from the model hub into the
    // shared hub cache. A cancelled download, and a second call while the id downloads, succeed.
    // A model this build cannot run is refused before anything is fetched.
    common::Status download_model(std::string_view model_id);
    // Cancels the id's running download (if any), refreshes the download state and emits
    // "model-download-cancelled". Never fails.
    void cancel_download(std::string_view model_id);
    // Removes the model's files (hub: its whole repository folder in the cache); the default model
    // is refused. Emits "model-deleted".
    common::Status delete_model(std::string_view model_id);
    // Adds models placed by hand (models folder, hub cache), refreshes the download state and the
    // selection, emits "models-updated"; a second call while one runs returns at once. The answer is
    // the selection's write error.
    common::Status rescan_local_models();
    // Marks the entry as the default model; false when the registry has no such entry.
    bool mark_bundled(std::string_view id);

    const DownloadSettings& download_settings() const { return *downloads_; }
    // To every window; a failure to send is ignored.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

    // Shared with the download pipeline.
    using ActiveDownloads = Guarded<std::map<std::string, common::CancellationToken, std::less<>>>;
    using ExtractingModels = Guarded<std::set<std::string, std::less<>>>;
    const std::shared_ptr<ActiveDownloads>& active_downloads() const { return active_downloads_; }
    const std::shared_ptr<ExtractingModels>& extracting_models() const { return extracting_models_; }
    const std::shared_ptr<std::atomic<bool>>& rescan_running() const { return rescan_running_; }

private:
    ModelManager() = default;

    // One running download of an id: its token in active_downloads_ and the entry's is_downloading.
    class DownloadGuard;
    common::Status download_from_url(const ModelInfo& info);
    common::Status download_from_hub(const ModelInfo& info);
    common::Status install_file(const ModelInfo& info, const std::filesystem::path& partial);
    common::Status install_folder(const ModelInfo& info, const std::filesystem::path& partial);
    // Sets is_downloading of the entry (when the registry holds it).
    void set_downloading(std::string_view id, bool downloading);
    // The entry is downloaded and no longer downloading, without a partial file.
    void mark_downloaded(std::string_view id);

    AppDirs dirs_;
    std::optional<std::filesystem::path> hub_cache_dir_;
    std::string hub_endpoint_;
    std::filesystem::path models_dir_;
    std::shared_ptr<shell::EventEmitter> events_;
    std::shared_ptr<const DownloadSettings> downloads_;
    kestrune::native::SupportedArchitectures native_;

    // Lock order: registry_mu_ before bundled_model_, extracting_models_ and active_downloads_;
    // code holding one of those never takes registry_mu_.
    mutable std::mutex registry_mu_;
    ModelRegistry registry_;
    std::shared_ptr<ActiveDownloads> active_downloads_ = std::make_shared<ActiveDownloads>();
    std::shared_ptr<ExtractingModels> extracting_models_ = std::make_shared<ExtractingModels>();
    std::shared_ptr<std::atomic<bool>> rescan_running_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex bundled_mu_;
    std::optional<std::pair<std::string, std::filesystem::path>> bundled_model_;
};

} // namespace corvane
