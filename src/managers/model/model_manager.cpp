#include "managers/model/model_manager.h"

#include "catalog/bundled.h"
#include "catalog/catalog.h"
#include "catalog/default_model.h"
#include "common/files.h"
#include "common/log.h"
#include "catalog/builtin_models.h"
#include "managers/model/discovery.h"
#include "managers/model/download_settings.h"
#include "managers/model/migrations.h"
#include "managers/model/runnable.h"
#include "settings/settings.h"
#include "shell/events.h"

#include <fmt/core.h>

namespace fs = std::filesystem;

namespace corvane {

ModelManagerOptions ModelManagerOptions::with_defaults(AppDirs dirs) {
    ModelManagerOptions o;
    o.dirs = std::move(dirs);
    o.hub_cache_dir = default_hub_cache_dir();
    return o;
}

namespace {

// Metadata of a path (links followed); none when it cannot be read.
std::optional<fs::file_status> metadata(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    return st;
}

std::uint64_t partial_size_of(const fs::path& partial) {
    std::error_code ec;
    if (!metadata(partial)) return 0;
    auto len = fs::file_size(partial, ec);
    return ec ? 0 : static_cast<std::uint64_t>(len);
}

// Stores `id` (empty: none) as the selected model, as `write` says.
common::Status store_selection(ModelManager::SelectionWrite write, const std::string& id) {
    const auto change = [&](AppSettings& s) { s.selected_model = id; };
    if (write == ModelManager::SelectionWrite::Answered) return save_settings(change);
    if (auto staged = update_settings(change); !staged) return std::unexpected(staged.error());
    return {};
}

} // namespace

common::Result<std::shared_ptr<ModelManager>> ModelManager::create(ModelManagerOptions options) {
    if (!options.dirs.data_dir) return common::err(fmt::format("Failed to get app data dir: {}", options.dirs.data_dir.error()));
    fs::path models_dir = *options.dirs.data_dir / "models";
    std::error_code ec;
    if (!metadata(models_dir)) {
        fs::create_directories(models_dir, ec);
        if (ec) return common::err(fmt::format("Failed to create {}: {}", models_dir.string(), ec.message()));
    }

    ModelRegistry registry;
    for (auto& m : options.model_table ? std::move(*options.model_table) : builtin_models()) {
        std::string id = m.id;
        registry.insert_or_assign(std::move(id), std::move(m));
    }

    std::size_t seeded = seed_catalog_entries(registry, force_catalog_entries());
    common::log::info(kLogTarget, "Seeded {} catalog model(s) into the registry", seeded);

    if (auto r = discover_custom_models(models_dir, registry); !r)
        common::log::warn(kLogTarget, "Failed to discover custom models: {}", r.error());
    if (options.hub_cache_dir) discover_hub_cache_models(*options.hub_cache_dir, registry);

    auto native = options.native_architectures ? std::move(*options.native_architectures)
                                               : native_architectures_of_loaded_library();
    mark_runnable(registry, native, models_dir, options.hub_cache_dir);

    std::optional<std::pair<std::string, fs::path>> bundled;
    if (auto path = resolve_default_model_path(options.dirs, force_bundled_model_descriptor())) {
        std::string id = force_bundled_model_descriptor().registry_id();
        if (auto it = registry.find(id); it != registry.end()) {
            it->second.is_bundled = true;
            bundled.emplace(std::move(id), std::move(*path));
        }
    }

    std::shared_ptr<ModelManager> manager(new ModelManager());
    manager->dirs_ = std::move(options.dirs);
    manager->hub_cache_dir_ = std::move(options.hub_cache_dir);
    manager->hub_endpoint_ = std::move(options.hub_endpoint);
    manager->events_ = std::move(options.events);
    manager->downloads_ = options.downloads ? std::move(options.downloads)
                                            : std::make_shared<const DownloadSettings>(DownloadSettings::defaults());
    manager->models_dir_ = std::move(models_dir);
    manager->native_ = std::move(native);
    manager->registry_ = std::move(registry);
    manager->bundled_model_ = std::move(bundled);

    if (auto r = migrate_resource_models(manager->dirs_, manager->models_dir_); !r) return std::unexpected(r.error());
    if (auto r = migrate_gigaam_layout(manager->dirs_, manager->models_dir_); !r) return std::unexpected(r.error());

    manager->update_download_status();
    // The start's selections are made at once and written by the settings store's writer: the start
    // runs on the main thread, which must not wait for the disk. Each start chooses again from the
    // models on disk, so one whose write fails (the writer logs it) is made again at the next.
    if (auto st = manager->select_bundled_model_if_needed(SelectionWrite::Staged); !st)
        common::log::warn(kLogTarget, "Could not select the default model: {}", st.error());
    if (auto st = manager->auto_select_model(SelectionWrite::Staged); !st)
        common::log::warn(kLogTarget, "Could not select a model: {}", st.error());
    return manager;
}

std::optional<ModelInfo> ModelManager::get_model_info(std::string_view id) const {
    std::lock_guard l(registry_mu_);
    auto it = registry_.find(std::string(id));
    if (it == registry_.end()) return std::nullopt;
    return it->second;
}

std::vector<ModelInfo> ModelManager::all_models() const {
    std::lock_guard l(registry_mu_);
    std::vector<ModelInfo> out;
    out.reserve(registry_.size());
    for (const auto& [id, m] : registry_) out.push_back(m);
    return out;
}

void ModelManager::update_model_capabilities(std::string_view id, bool supports_streaming, bool supports_translation,
                                             bool supports_language_detection, std::vector<std::string> languages) {
    auto normalized = normalize_language_list(std::move(languages));
    std::lock_guard l(registry_mu_);
    auto it = registry_.find(std::string(id));
    if (it == registry_.end()) return;
    ModelInfo& m = it->second;
    m.supports_streaming = supports_streaming;
    m.supports_translation = supports_translation;
    m.supports_language_detection = supports_language_detection;
    if (!normalized.empty()) {
        m.supports_language_selection = normalized.size() > 1;
        m.supported_languages = std::move(normalized);
    }
}

void ModelManager::update_download_status() {
    std::lock_guard l(registry_mu_);
    for (auto& [id, m] : registry_) {
        {
            std::lock_guard dl(active_downloads_->mu);
            m.is_downloading = active_downloads_->value.contains(id);
        }
        if (const auto* hf = m.source.hugging_face()) {
            m.is_downloaded = bundled_model_path(id).has_value() ||
                              (hub_cache_dir_ && find_in_hub_cache(*hub_cache_dir_, hf->repo_id, hf->revision, m.filename));
            m.partial_size = 0;
            continue;
        }
        const fs::path model_path = models_dir_ / m.filename;
        if (m.is_directory) {
            bool extracting;
            {
                std::lock_guard el(extracting_models_->mu);
                extracting = extracting_models_->value.contains(id);
            }
            const fs::path extracting_path = models_dir_ / fmt::format("{}.extracting", m.filename);
            std::error_code ec;
            if (fs::exists(fs::symlink_status(extracting_path, ec)) && !extracting) {
                common::log::warn(kLogTarget, "Cleaning up interrupted extraction for model: {}", id);
                (void)common::remove_tree_nofollow(extracting_path);
            }
            auto st = metadata(model_path);
            m.is_downloaded = st && fs::is_directory(*st);
        } else {
            m.is_downloaded = metadata(model_path).has_value();
        }
        m.partial_size = partial_size_of(models_dir_ / fmt::format("{}.partial", m.filename));
    }
}

common::Status ModelManager::select_bundled_model_if_needed(SelectionWrite write) {
    std::string bundled_id;
    {
        std::lock_guard l(bundled_mu_);
        if (!bundled_model_) return {};
        bundled_id = bundled_model_->first;
    }
    AppSettings settings = get_settings();
    bool usable;
    {
        std::lock_guard l(registry_mu_);
        auto it = registry_.find(settings.selected_model);
        usable = it != registry_.end() && it->second.is_downloaded;
    }
    if (!settings.selected_model.empty() && usable) return {};
    common::log::info(kLogTarget, "Selecting bundled speech model {}", bundled_id);
    return store_selection(write, bundled_id);
}

common::Status ModelManager::auto_select_model(SelectionWrite write) {
    AppSettings settings = get_settings();
    if (!settings.selected_model.empty()) {
        bool known;
        {
            std::lock_guard l(registry_mu_);
            known = registry_.contains(settings.selected_model);
        }
        if (!known) {
            common::log::info(kLogTarget, "Selected model '{}' not found in available models, clearing selection",
                              settings.selected_model);
            settings.selected_model.clear();
            if (auto stored = store_selection(write, ""); !stored) return stored;
        }
    }
    if (!settings.onboarding_completed) {
        common::log::debug(kLogTarget, "Skipping model auto-selection until onboarding is complete");
        return {};
    }
    if (!settings.selected_model.empty()) return {};
    for (const auto& m : get_available_models()) {
        if (!m.is_downloaded) continue;
        common::log::info(kLogTarget, "Auto-selecting model: {} ({})", m.id, m.name);
        if (auto stored = store_selection(write, m.id); !stored) return stored;
        common::log::info(kLogTarget, "Successfully auto-selected model: {}", m.id);
        return {};
    }
    return {};
}

std::vector<ModelInfo> ModelManager::get_available_models() const {
    return filter_and_sort_available(all_models());
}

std::optional<fs::path> ModelManager::bundled_model_path(std::string_view id) const {
    std::lock_guard l(bundled_mu_);
    if (!bundled_model_ || bundled_model_->first != id) return std::nullopt;
    return bundled_model_->second;
}

void ModelManager::set_bundled_model(std::string id, fs::path path) {
    std::lock_guard l(bundled_mu_);
    bundled_model_.emplace(std::move(id), std::move(path));
}

void ModelManager::emit(std::string_view event, const common::ojson& payload) const {
    if (!events_) return;
    try {
        events_->emit(event, payload);
    } catch (const std::exception& e) {
        common::log::debug(kLogTarget, "Failed to emit {}: {}", event, e.what());
    }
}

bool ModelManager::mark_bundled(std::string_view id) {
    std::lock_guard l(registry_mu_);
    auto it = registry_.find(std::string(id));
    if (it == registry_.end()) return false;
    it->second.is_bundled = true;
    return true;
}

void ModelManager::set_downloading(std::string_view id, bool downloading) {
    std::lock_guard l(registry_mu_);
    if (auto it = registry_.find(std::string(id)); it != registry_.end()) it->second.is_downloading = downloading;
}

void ModelManager::mark_downloaded(std::string_view id) {
    std::lock_guard l(registry_mu_);
    auto it = registry_.find(std::string(id));
    if (it == registry_.end()) return;
    it->second.is_downloaded = true;
    it->second.is_downloading = false;
    it->second.partial_size = 0;
}

void ModelManager::cancel_download(std::string_view model_id) {
    common::log::debug(kLogTarget, "ModelManager: cancel_download called for: {}", model_id);
    {
        std::lock_guard l(active_downloads_->mu);
        auto it = active_downloads_->value.find(model_id);
        if (it != active_downloads_->value.end()) {
            it->second.cancel();
            common::log::info(kLogTarget, "Cancellation token triggered for: {}", model_id);
        } else {
            common::log::warn(kLogTarget, "No active download found for: {}", model_id);
        }
    }
    set_downloading(model_id, false);
    update_download_status();
    emit("model-download-cancelled", std::string(model_id));
    common::log::info(kLogTarget, "Download cancellation initiated for: {}", model_id);
}

common::Status ModelManager::rescan_local_models() {
    if (rescan_running_->exchange(true)) {
        common::log::debug(kLogTarget, "Model rescan already in progress; skipping");
        return {};
    }
    struct ClearFlag {
        std::atomic<bool>& flag;
        ~ClearFlag() { flag.store(false); }
    } clear{*rescan_running_};

    ModelRegistry working;
    {
        std::lock_guard l(registry_mu_);
        working = registry_;
    }
    if (auto r = discover_custom_models(models_dir_, working); !r)
        common::log::warn(kLogTarget, "Rescan: failed to discover custom models: {}", r.error());
    if (hub_cache_dir_) discover_hub_cache_models(*hub_cache_dir_, working);
    mark_runnable(working, native_, models_dir_, hub_cache_dir_);
    std::size_t added = 0;
    {
        std::lock_guard l(registry_mu_);
        for (auto& [id, info] : working)
            if (registry_.try_emplace(id, std::move(info)).second) ++added;
    }
    update_download_status();
    auto selected = auto_select_model();
    if (added > 0) common::log::info(kLogTarget, "Model rescan discovered {} new model(s)", added);
    emit("models-updated", nullptr);
    return selected;
}

} // namespace corvane
