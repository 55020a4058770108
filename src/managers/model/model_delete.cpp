// Deleting a model's files: a hub model's whole repository folder in the shared cache, or a direct
// download's file or folder and its partial file in the models folder. The default model stays.
#include "managers/model/model_manager.h"

#include "brand/brand.h"
#include "common/debug_fmt.h"
#include "common/files.h"
#include "common/json_out.h"
#include "common/log.h"
#include "managers/model/discovery.h"

#include <fmt/core.h>

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Whether metadata of the entry can be read (links not followed).
bool exists_nofollow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

std::string quoted(const fs::path& p) { return common::debug_path(p); }

std::string debug_form(const ModelSource& s) {
    if (const auto* u = s.url())
        return fmt::format("Url {{ url: {}, sha256: {} }}", common::debug_str(u->url), common::debug_opt_str(u->sha256));
    if (const auto* h = s.hugging_face())
        return fmt::format("HuggingFace {{ repo_id: {}, revision: {} }}", common::debug_str(h->repo_id),
                           common::debug_str(h->revision));
    return "Local";
}

// The record as "ModelInfo { id: \"..\", name: .., ... }", every field in declaration order.
std::string debug_form(const ModelInfo& m) {
    return fmt::format(
        "ModelInfo {{ id: {}, name: {}, description: {}, filename: {}, source: {}, size_mb: {}, is_downloaded: {}, "
        "is_downloading: {}, partial_size: {}, is_directory: {}, engine_type: {}, accuracy_score: {}, speed_score: {}, "
        "supports_translation: {}, is_recommended: {}, supported_languages: {}, supports_language_selection: {}, "
        "is_custom: {}, is_bundled: {}, supports_streaming: {}, supports_language_detection: {} }}",
        common::debug_str(m.id), common::debug_str(m.name), common::debug_str(m.description),
        common::debug_str(m.filename), debug_form(m.source), m.size_mb, m.is_downloaded, m.is_downloading,
        m.partial_size, m.is_directory, engine_type_name(m.engine_type), m.accuracy_score, m.speed_score,
        m.supports_translation, m.is_recommended, common::debug_str_list(m.supported_languages),
        m.supports_language_selection, m.is_custom, m.is_bundled, m.supports_streaming, m.supports_language_detection);
}

// Removes one path, logging before and after; the system's text on failure.
common::Status remove_logged(const fs::path& path, std::string_view what, std::string_view done, bool tree) {
    common::log::info(kLogTarget, "{} {}", what, quoted(path));
    std::error_code ec;
    if (tree) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) return common::err(ec.message());
    common::log::info(kLogTarget, "{}", done);
    return {};
}

} // namespace

common::Status ModelManager::delete_model(std::string_view model_id) {
    common::log::debug(kLogTarget, "ModelManager: delete_model called for: {}", model_id);
    auto info = get_model_info(model_id);
    if (!info) return common::err(fmt::format("Model not found: {}", model_id));
    common::log::debug(kLogTarget, "ModelManager: Found model info: {}", debug_form(*info));
    if (bundled_model_path(model_id))
        return common::err(fmt::format("{} is built into {} and can't be deleted", info->name, brand().name));

    if (const auto* hf = info->source.hugging_face()) {
        // The repository's folder in the cache, named from the repository id (not found by climbing
        // from the file, whose depth depends on its own folders).
        if (!hub_cache_dir_ || !find_in_hub_cache(*hub_cache_dir_, hf->repo_id, hf->revision, info->filename))
            return common::err("No model files found to delete");
        const fs::path repo = hub_repo_folder(*hub_cache_dir_, hf->repo_id);
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(repo, ec))) return common::err("No model files found to delete");
        common::log::info(kLogTarget, "Deleting HF cache repo at: {}", quoted(repo));
        if (auto r = common::remove_tree_nofollow(repo); !r) return r;
        update_download_status();
        emit("model-deleted", info->id);
        return {};
    }

    const fs::path model_path = models_dir_ / info->filename;
    const fs::path partial = models_dir_ / fmt::format("{}.partial", info->filename);
    common::log::debug(kLogTarget, "ModelManager: Model path: {}", quoted(model_path));
    common::log::debug(kLogTarget, "ModelManager: Partial path: {}", quoted(partial));
    bool deleted = false;
    std::error_code ec;
    const auto kind = fs::symlink_status(model_path, ec).type();
    if (info->is_directory && kind == fs::file_type::directory) {
        if (auto r = remove_logged(model_path, "Deleting model directory at:", "Model directory deleted successfully", true); !r)
            return r;
        deleted = true;
    } else if (info->is_directory && kind == fs::file_type::symlink) {
        // A folder model that is a link: the link goes, what it points to stays.
        if (auto r = remove_logged(model_path, "Deleting model link at:", "Model link deleted successfully", false); !r)
            return r;
        deleted = true;
    } else if (!info->is_directory && exists_nofollow(model_path)) {
        if (auto r = remove_logged(model_path, "Deleting model file at:", "Model file deleted successfully", false); !r)
            return r;
        deleted = true;
    }
    if (exists_nofollow(partial)) {
        if (auto r = remove_logged(partial, "Deleting partial file at:", "Partial file deleted successfully", false); !r)
            return r;
        deleted = true;
    }
    if (!deleted) return common::err("No model files found to delete");

    if (info->is_custom) {
        {
            std::lock_guard l(registry_mu_);
            registry_.erase(info->id);
        }
        common::log::debug(kLogTarget, "ModelManager: removed custom model from available models");
    } else {
        update_download_status();
        common::log::debug(kLogTarget, "ModelManager: download status updated");
    }
    emit("model-deleted", info->id);
    return {};
}

} // namespace corvane
