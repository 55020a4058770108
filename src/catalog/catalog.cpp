#include "catalog/catalog.h"

#include "common/embedded.h"
#include "common/fatal.h"
#include "common/unicode.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>

VEMTRA_EMBEDDED_TEXT(catalog_json)

namespace corvane {

using common::json::JResult;
using common::json::JStatus;
using common::json::Node;
using common::json::RecordSpec;

namespace {

// null is absent; anything else goes through the reader.
template <class T, class Read>
JStatus assign_optional(const Node& n, std::optional<T>& out, Read read) {
    if (n.is_null()) {
        out.reset();
        return {};
    }
    return common::json::store(read(n), out);
}

JStatus read_caps(const Node& n, CatalogCaps& caps) {
    static constexpr std::array<std::string_view, 3> keys = {"streaming", "translate", "lang_detect"};
    return common::json::read_record(n, RecordSpec{"CatalogCaps", keys, false}, [&](std::size_t i, const Node& v) {
        bool* fields[] = {&caps.streaming, &caps.translate, &caps.lang_detect};
        return common::json::store(common::json::read_bool(v), *fields[i]);
    });
}

JStatus read_quant_file(const Node& n, QuantFile& f) {
    static constexpr std::array<std::string_view, 3> keys = {"filename", "quant", "size_bytes"};
    return common::json::read_record(n, RecordSpec{"QuantFile", keys, false}, [&](std::size_t i, const Node& v) -> JStatus {
        switch (i) {
        case 0: return common::json::store(common::json::read_string(v), f.filename);
        case 1: return common::json::store(common::json::read_string(v), f.quant);
        default: return common::json::store(common::json::read_unsigned(v, UINT64_MAX, "u64"), f.size_bytes);
        }
    });
}

JStatus read_model(const Node& n, CatalogModel& m) {
    static constexpr std::array<std::string_view, 15> keys = {
        "id",           "name",         "description",   "languages",  "capabilities",
        "files",        "license",      "revision",      "architecture", "default_quant",
        "base_model",   "speed_score",  "accuracy_score", "recommended_rank", "recommended"};
    constexpr std::size_t kFirstOptional = 8;
    return common::json::read_record(
        n, RecordSpec{"CatalogModel", keys, false},
        [&](std::size_t i, const Node& v) -> JStatus {
            switch (i) {
            case 0: return common::json::store(common::json::read_string(v), m.id);
            case 1: return common::json::store(common::json::read_string(v), m.name);
            case 2: return common::json::store(common::json::read_string(v), m.description);
            case 3: return common::json::store(common::json::read_string_list(v), m.languages);
            case 4: return read_caps(v, m.capabilities);
            case 5: return common::json::read_list(v, m.files, read_quant_file);
            case 6: return common::json::store(common::json::read_string(v), m.license);
            case 7: return common::json::store(common::json::read_string(v), m.revision);
            case 8: return assign_optional(v, m.architecture, common::json::read_string);
            case 9: return assign_optional(v, m.default_quant, common::json::read_string);
            case 10: return assign_optional(v, m.base_model, common::json::read_string);
            case 11: return assign_optional(v, m.speed_score, common::json::read_f32);
            case 12: return assign_optional(v, m.accuracy_score, common::json::read_f32);
            case 13:
                return assign_optional(v, m.recommended_rank, [](const Node& x) {
                    return common::json::read_unsigned(x, UINT32_MAX, "u32");
                });
            default: return common::json::store(common::json::read_bool(v), m.recommended);
            }
        },
        [](std::size_t i) { return i >= kFirstOptional; });
}

} // namespace

JResult<std::vector<CatalogModel>> parse_catalog(std::string_view text) {
    auto root = common::json::parse(text);
    if (!root) return std::unexpected(root.error());
    std::vector<CatalogModel> models;
    static constexpr std::array<std::string_view, 1> keys = {"models"};
    auto r = common::json::read_record(*root, RecordSpec{"CatalogFile", keys, false}, [&](std::size_t, const Node& v) {
        return common::json::read_list(v, models, read_model);
    });
    if (!r) return std::unexpected(r.error());
    return models;
}

const std::vector<CatalogModel>& force_catalog() {
    static const std::vector<CatalogModel> catalog = [] {
        auto parsed = parse_catalog(catalog_json_text());
        if (!parsed)
            common::fatal(fmt::format("bundled catalog.json is valid JSON matching the catalog schema: {}",
                                      parsed.error().to_string()));
        return std::move(*parsed);
    }();
    return catalog;
}

bool catalog_license_allowed(const CatalogModel& model) {
    std::string license(common::trim_ws(model.license));
    for (char& c : license)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (license == "mit" || license == "cc-by-4.0" || license == "apache-2.0") return true;
    if (license == "nvidia-open-model-license") return model.id == DEFAULT_MODEL_REPO_ID;
    return false;
}

std::string hosting_repo_id(std::string_view catalog_id) {
    auto slash = catalog_id.find('/');
    if (slash != std::string_view::npos && catalog_id.substr(0, slash) == CATALOG_ORG)
        return fmt::format("{}/{}", HOSTING_ORG, catalog_id.substr(slash + 1));
    return std::string(catalog_id);
}

const QuantFile* choose_catalog_file(const std::vector<QuantFile>& files, const std::optional<std::string>& default_quant) {
    if (default_quant)
        for (const auto& f : files)
            if (f.quant == *default_quant) return &f;
    return files.empty() ? nullptr : &files.front();
}

CatalogEntry catalog_entry_from_model(const CatalogModel& model) {
    CatalogEntry e;
    const QuantFile* chosen = choose_catalog_file(model.files, model.default_quant);
    e.id = fmt::format("{}/{}", model.id, chosen ? chosen->filename : "");
    e.source = ModelSource{ModelSource::HuggingFace{hosting_repo_id(model.id), model.revision}};
    e.name = model.name;
    e.description = model.description;
    e.files = model.files;
    e.meta.architecture = model.architecture;
    e.meta.languages = model.languages;
    e.meta.supports_streaming = model.capabilities.streaming;
    e.meta.supports_translation = model.capabilities.translate;
    e.meta.supports_language_detection = model.capabilities.lang_detect;
    e.meta.compatible = false;
    e.default_quant = model.default_quant;
    e.recommended_rank = model.recommended_rank;
    e.speed_score = model.speed_score ? *model.speed_score / 100.0f : 0.0f;
    e.accuracy_score = model.accuracy_score ? *model.accuracy_score / 100.0f : 0.0f;
    e.recommended = model.recommended;
    e.engine_type = EngineType::TranscribeCpp;
    return e;
}

std::vector<CatalogEntry> build_catalog_entries(const std::vector<CatalogModel>& catalog) {
    std::vector<CatalogEntry> out;
    for (const auto& m : catalog)
        if (catalog_license_allowed(m)) out.push_back(catalog_entry_from_model(m));
    return out;
}

const std::vector<CatalogEntry>& force_catalog_entries() {
    static const std::vector<CatalogEntry> entries = build_catalog_entries(force_catalog());
    return entries;
}

CatalogRankMap build_catalog_rank_map(const std::vector<CatalogEntry>& entries) {
    CatalogRankMap map;
    for (const auto& e : entries)
        if (e.recommended_rank) map[e.id] = *e.recommended_rank;
    return map;
}

const CatalogRankMap& force_catalog_rank_map() {
    static const CatalogRankMap map = build_catalog_rank_map(force_catalog_entries());
    return map;
}

std::uint32_t catalog_recommended_rank(std::string_view id) {
    const auto& map = force_catalog_rank_map();
    if (map.empty()) return kNoRank;
    auto it = map.find(std::string(id));
    return it == map.end() ? kNoRank : it->second;
}

ModelInfo model_info_from_catalog_entry(const CatalogEntry& entry) {
    ModelInfo m;
    const QuantFile* chosen = choose_catalog_file(entry.files, entry.default_quant);
    m.id = entry.id;
    m.name = entry.name;
    m.description = entry.description;
    m.filename = chosen ? chosen->filename : "";
    m.source = entry.source;
    m.size_mb = chosen ? chosen->size_bytes >> 20 : 0;
    m.engine_type = entry.engine_type;
    m.accuracy_score = entry.accuracy_score;
    m.speed_score = entry.speed_score;
    m.is_recommended = entry.recommended;
    m.supported_languages = normalize_language_list(entry.meta.languages.value_or(std::vector<std::string>{}));
    m.supports_language_selection = m.supported_languages.size() >= 2;
    m.supports_streaming = entry.meta.supports_streaming.value_or(false);
    m.supports_translation = entry.meta.supports_translation.value_or(false);
    m.supports_language_detection = entry.meta.supports_language_detection.value_or(false);
    return m;
}

std::size_t seed_catalog_entries(ModelRegistry& registry, const std::vector<CatalogEntry>& entries) {
    std::size_t added = 0;
    for (const auto& entry : entries)
        if (registry.try_emplace(entry.id, model_info_from_catalog_entry(entry)).second) ++added;
    return added;
}

bool is_featured_model(const ModelInfo& model) {
    for (std::string_view repo : FEATURED_CATALOG_REPOS) {
        std::string_view id = model.id;
        if (id == repo || (id.size() > repo.size() && id.starts_with(repo) && id[repo.size()] == '/')) return true;
    }
    // A model of the program's own list (a direct download) that this build runs stays offered
    // while it is not on disk: deleting it must not take away the way to download it again.
    return model.is_downloaded || model.is_custom || (model.is_runnable && model.source.url());
}

namespace {

// IEEE 754 totalOrder as a signed key.
std::int32_t total_order_key(float f) {
    auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

} // namespace

std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b) {
    if (auto c = b.is_runnable <=> a.is_runnable; c != 0) return c;
    if (auto c = catalog_recommended_rank(a.id) <=> catalog_recommended_rank(b.id); c != 0) return c;
    if (auto c = b.is_recommended <=> a.is_recommended; c != 0) return c;
    if (auto c = total_order_key(b.accuracy_score) <=> total_order_key(a.accuracy_score); c != 0) return c;
    if (auto c = total_order_key(b.speed_score) <=> total_order_key(a.speed_score); c != 0) return c;
    return a.name <=> b.name;
}

std::vector<ModelInfo> filter_and_sort_available(std::vector<ModelInfo> models) {
    std::erase_if(models, [](const ModelInfo& m) { return !is_featured_model(m); });
    if (models.size() > 1)
        std::stable_sort(models.begin(), models.end(), [](const ModelInfo& a, const ModelInfo& b) { return compare_models(a, b) < 0; });
    return models;
}

void sort_models_by_name(std::vector<ModelInfo>& models) {
    std::stable_sort(models.begin(), models.end(), [](const ModelInfo& a, const ModelInfo& b) { return a.name < b.name; });
}

} // namespace corvane
