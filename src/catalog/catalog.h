#pragma once
// The compiled-in catalog of downloadable GGUF speech models, the catalog entries that seed the
// model registry, the recommended ranks, and the order of the available-model list.
#include "common/strict_json.h"
#include "catalog/gguf_meta.h"
#include "catalog/model_info.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

struct CatalogCaps {
    bool streaming = false;
    bool translate = false;
    bool lang_detect = false;
};

// One quantisation variant of a catalog model.
struct QuantFile {
    std::string filename;
    std::string quant;
    std::uint64_t size_bytes = 0;
    bool operator==(const QuantFile&) const = default;
};

struct CatalogModel {
    std::string id; // hub repository id, "keldra/<slug>-gguf"
    std::string name;
    std::string description;
    std::vector<std::string> languages;
    CatalogCaps capabilities;
    std::vector<QuantFile> files;
    std::string license;
    std::string revision;
    std::optional<std::string> architecture;
    std::optional<std::string> default_quant;
    std::optional<std::string> base_model;
    std::optional<float> speed_score;    // 0..100
    std::optional<float> accuracy_score; // 0..100
    std::optional<std::uint32_t> recommended_rank;
    bool recommended = false;
};

// Reads a catalog document. The compiled-in one is read through force_catalog.
common::json::JResult<std::vector<CatalogModel>> parse_catalog(std::string_view text);

// The compiled-in catalog, parsed on first use (concurrent first callers wait). A document that
// does not read ends the process: it is a fault of the build.
const std::vector<CatalogModel>& force_catalog();

// One licence-allowed catalog model prepared for the registry.
struct CatalogEntry {
    ModelSource source; // HuggingFace {hosting_repo_id(catalog id), catalog revision}
    std::string id;     // catalog id + "/" + the chosen file's name
    std::string name;
    std::string description;
    std::vector<QuantFile> files;
    GgufModelMeta meta;
    std::optional<std::string> default_quant;
    std::optional<std::uint32_t> recommended_rank;
    float speed_score = 0;    // 0..1
    float accuracy_score = 0; // 0..1
    bool recommended = false;
    EngineType engine_type = EngineType::TranscribeCpp;
};

inline constexpr std::string_view CATALOG_ORG = "keldra";
inline constexpr std::string_view HOSTING_ORG = "keldra";
inline constexpr std::string_view DEFAULT_MODEL_REPO_ID = "keldra/parakeet-unified-en-0.6b-gguf";
inline constexpr std::string_view FEATURED_CATALOG_REPOS[] = {
    "keldra/parakeet-unified-en-0.6b-gguf",   "keldra/parakeet-tdt-0.6b-v3-gguf",
    "keldra/parakeet-tdt-0.6b-v2-gguf",       "keldra/whisper-small-gguf",
    "keldra/whisper-large-v3-turbo-gguf",     "keldra/whisper-large-v3-gguf",
    "keldra/moonshine-streaming-tiny-gguf",   "keldra/moonshine-streaming-small-gguf",
    "keldra/moonshine-streaming-medium-gguf",
};
inline constexpr std::uint32_t kNoRank = 4294967295u;

// Whether the program offers the model, by the licence its files are published under.
bool catalog_license_allowed(const CatalogModel& model);
// The hub repository that hosts a catalog id.
std::string hosting_repo_id(std::string_view catalog_id);

// The file installed by default: the first whose quant is default_quant, else the first; none
// when the list is empty.
const QuantFile* choose_catalog_file(const std::vector<QuantFile>& files, const std::optional<std::string>& default_quant);

CatalogEntry catalog_entry_from_model(const CatalogModel& model);
std::vector<CatalogEntry> build_catalog_entries(const std::vector<CatalogModel>& catalog);
const std::vector<CatalogEntry>& force_catalog_entries();

using CatalogRankMap = std::unordered_map<std::string, std::uint32_t>;
CatalogRankMap build_catalog_rank_map(const std::vector<CatalogEntry>& entries);
const CatalogRankMap& force_catalog_rank_map();

// The rank of a registry id, kNoRank when it has none.
std::uint32_t catalog_recommended_rank(std::string_view id);

// The registry record a catalog entry seeds.
ModelInfo model_info_from_catalog_entry(const CatalogEntry& entry);
// Adds the entries whose id the registry does not hold yet (entries already present win);
// answers how many were added.
std::size_t seed_catalog_entries(ModelRegistry& registry, const std::vector<CatalogEntry>& entries);

// Whether a model belongs in the available list: featured repository, downloaded, custom, or one of
// the program's own models (builtin_models, a direct download) that this build runs.
bool is_featured_model(const ModelInfo& model);
// The order of the available list: models this build can run first, then rank, recommended,
// accuracy, speed (descending), name.
std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b);
// Keeps the featured models of a registry copy and sorts them (stable).
std::vector<ModelInfo> filter_and_sort_available(std::vector<ModelInfo> models);
// Stable sort by name (UTF-8 bytes, a prefix first).
void sort_models_by_name(std::vector<ModelInfo>& models);

} // namespace corvane
