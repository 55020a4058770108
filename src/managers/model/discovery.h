#pragma once
// Models already on disk: files the user put into the models folder (custom models) and GGUF
// models other tools left in the model hub's shared cache; and where a hub file lies in that cache.
#include "common/result.h"
#include "catalog/model_info.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane {

// Adds a custom entry for every ".bin" and ".gguf" file of the models folder whose name and stem
// are not taken yet. A missing folder is no error; a folder that cannot be listed is.
common::Status discover_custom_models(const std::filesystem::path& models_dir, ModelRegistry& registry);

// Adds an entry for every compatible GGUF file of every repository in the hub cache that the
// registry does not know yet. Silent on every failure.
void discover_hub_cache_models(const std::filesystem::path& cache_dir, ModelRegistry& registry);

// The repository's folder in the hub cache: "models--" + repo_id with every "/" turned into "--".
std::filesystem::path hub_repo_folder(const std::filesystem::path& cache_dir, std::string_view repo_id);

// The path of a repository file in the hub cache under a ref (retried under "main"), or none.
std::optional<std::filesystem::path> find_in_hub_cache(const std::filesystem::path& cache_dir, std::string_view repo_id,
                                                       std::string_view revision, std::string_view filename);

// The hub cache of this user: $HF_HOME/hub, else ~/.cache/huggingface/hub; none without a home folder.
std::optional<std::filesystem::path> default_hub_cache_dir();

// "ggml-large-v3_turbo" -> "Ggml Large V3 Turbo".
std::string readable_model_name(std::string_view stem);

} // namespace corvane
