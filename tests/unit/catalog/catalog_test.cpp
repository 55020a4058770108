#include "catalog/catalog.h"

#include "catalog/builtin_models.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

using namespace corvane;

namespace {

// A one-model document; `extra` is spliced into the model object.
std::string doc_with(std::string_view extra, std::string_view caps = R"("streaming": true, "translate": false, "lang_detect": true)",
                     std::string_view files = R"([{"filename": "m-Q8_0.gguf", "quant": "Q8_0", "size_bytes": 5}])") {
    return fmt::format(R"({{"catalog_version": 1, "generated_at": "2026-07-01T13:30:59+00:00", "models": [{{
  "id": "keldra/m-gguf", "name": "M", "description": "d", "languages": ["en"],
  "capabilities": {{{}}}, "files": {}, "license": "mit", "revision": "abc"{}}}]}})",
                       caps, files, extra);
}

common::json::JResult<CatalogModel> one(const std::string& doc) {
    auto r = parse_catalog(doc);
    if (!r) return std::unexpected(r.error());
    EXPECT_EQ(r->size(), 1u);
    return r->front();
}

CatalogModel model(std::string id, std::string license) {
    CatalogModel m;
    m.id = std::move(id);
    m.license = std::move(license);
    return m;
}

} // namespace

TEST(CatalogParse, OptionalKeys) {
    auto m = one(doc_with(""));
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_FALSE(m->recommended);
    EXPECT_FALSE(m->recommended_rank);
    EXPECT_FALSE(m->speed_score);
    EXPECT_FALSE(m->architecture);
    EXPECT_TRUE(m->capabilities.streaming && m->capabilities.lang_detect && !m->capabilities.translate);

    auto full = one(doc_with(R"(, "recommended_rank": null, "architecture": null, "speed_score": 87.5,
        "accuracy_score": -3, "default_quant": "Q5_K_M", "recommended": true, "slug": "m", "family": "f",
        "parameters": "1B", "language_count": 1, "anything": {"deep": [1, 2]})"));
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_FALSE(full->recommended_rank);
    EXPECT_EQ(full->speed_score, 87.5f);
    EXPECT_EQ(full->accuracy_score, -3.0f);
    EXPECT_EQ(full->default_quant, "Q5_K_M"); // names no file: accepted here
    EXPECT_TRUE(full->recommended);

    auto rank = one(doc_with(R"(, "recommended_rank": 4294967295)"));
    ASSERT_TRUE(rank);
    EXPECT_EQ(rank->recommended_rank, 4294967295u);
}

TEST(CatalogParse, Rejections) {
    struct Case {
        std::string doc;
        std::string message; // without the position
    };
    std::vector<Case> cases = {
        {doc_with(R"(, "recommended_rank": 4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {doc_with(R"(, "recommended_rank": -1)"), "invalid value: integer `-1`, expected u32"},
        {doc_with(R"(, "recommended_rank": 1.5)"), "invalid type: floating point `1.5`, expected u32"},
        {doc_with(R"(, "recommended": null)"), "invalid type: null, expected a boolean"},
        {doc_with(R"(, "name": "M")"), "duplicate field `name`"},
        {doc_with("", R"("streaming": true, "translate": false, "timestamps": "word")"), "missing field `lang_detect`"},
        {doc_with("", R"("lang_detect": true)"), "missing field `streaming`"},
        {doc_with("", R"("streaming": true, "translate": false, "lang_detect": true, "translate": false)"), "duplicate field `translate`"},
        {doc_with("", R"("streaming": true, "translate": false, "lang_detect": true)", R"([{"quant": "Q8_0"}])"), "missing field `filename`"},
        {doc_with("", R"("streaming": true, "translate": false, "lang_detect": true)",
                  R"([{"filename": "a", "quant": "Q8_0", "size_bytes": -5}])"), "invalid value: integer `-5`, expected u64"},
        {R"({"models": [{"languages": [], "revision": "r"}]})", "missing field `id`"},
        {R"({"models": [{"id": "x", "languages": [], "revision": "r"}]})", "missing field `name`"},
        {R"({"catalog_version": 1})", "missing field `models`"},
        {R"({"models": [], "models": []})", "duplicate field `models`"},
        {R"({"models": {}})", "invalid type: map, expected a sequence"},
        {R"({"models": []} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = parse_catalog(c.doc);
        ASSERT_FALSE(r) << c.doc;
        EXPECT_EQ(r.error().message, c.message) << c.doc;
        EXPECT_NE(r.error().line, 0u) << c.doc;
    }
}

TEST(CatalogParse, RootKeysAndEmptyLists) {
    auto a = parse_catalog(R"({"catalog_version": 7, "generated_at": null, "new_key": [1], "models": []})");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->empty());
    EXPECT_TRUE(build_catalog_entries(*a).empty());
    EXPECT_TRUE(build_catalog_rank_map({}).empty());

    auto no_files = one(doc_with("", R"("streaming": false, "translate": false, "lang_detect": false)", "[]"));
    ASSERT_TRUE(no_files);
    auto e = catalog_entry_from_model(*no_files);
    EXPECT_EQ(e.id, "keldra/m-gguf/");
    auto info = model_info_from_catalog_entry(e);
    EXPECT_EQ(info.filename, "");
    EXPECT_EQ(info.size_mb, 0u);
}

TEST(CatalogLicence, Filter) {
    struct Case {
        std::string id, license;
        bool allowed;
    };
    const std::string def(DEFAULT_MODEL_REPO_ID);
    for (const auto& c : std::vector<Case>{
             {"keldra/a", "  MIT \t", true},
             {"keldra/a", "cc-by-4.0", true},
             {"keldra/a", "Apache-2.0", true},
             {"keldra/a", "CC-BY-NC-4.0", false},
             {"keldra/a", "cc-by-nc-sa-4.0", false},
             {"keldra/a", "cc-by-nc-nd-4.0", false},
             {"keldra/a", "moonshine-community-license", false},
             {"keldra/a", "", false},
             {def, "NVIDIA-Open-Model-License", true},
             {"keldra/Parakeet-unified-en-0.6b-gguf", "nvidia-open-model-license", false},
             {"keldra/nemotron-speech-streaming-en-0.6b-gguf", "nvidia-open-model-license", false},
         })
        EXPECT_EQ(catalog_license_allowed(model(c.id, c.license)), c.allowed) << c.id << " " << c.license;
}

TEST(CatalogLicence, HostingRepoId) {
    EXPECT_EQ(hosting_repo_id("keldra/x-gguf"), "keldra/x-gguf");
    EXPECT_EQ(hosting_repo_id("keldra/a/b"), "keldra/a/b");
    EXPECT_EQ(hosting_repo_id("other/x"), "other/x");
    EXPECT_EQ(hosting_repo_id("keldrax/x"), "keldrax/x");
    EXPECT_EQ(hosting_repo_id("keldra"), "keldra");
}

TEST(CatalogEntries, ChosenFileAndScores) {
    CatalogModel m = model("keldra/m-gguf", "mit");
    m.revision = "rev";
    m.languages = {"zh-Hans", "zh-Hant"};
    m.files = {{"m-Q4_K_M.gguf", "Q4_K_M", 1}, {"m-Q5_K_M.gguf", "Q5_K_M", 731357568}, {"m-Q8_0.gguf", "Q8_0", 3}};
    m.default_quant = "Q5_K_M";
    m.speed_score = 87;
    m.recommended_rank = 3;
    auto e = catalog_entry_from_model(m);
    EXPECT_EQ(e.id, "keldra/m-gguf/m-Q5_K_M.gguf");
    EXPECT_EQ(e.source, (ModelSource{ModelSource::HuggingFace{"keldra/m-gguf", "rev"}}));
    EXPECT_EQ(e.speed_score, 0.87f);
    EXPECT_EQ(e.accuracy_score, 0.0f);
    EXPECT_EQ(e.files.size(), 3u);
    ASSERT_TRUE(e.meta.languages);
    EXPECT_FALSE(e.meta.compatible);
    auto info = model_info_from_catalog_entry(e);
    EXPECT_EQ(info.filename, "m-Q5_K_M.gguf");
    EXPECT_EQ(info.size_mb, 697u);
    EXPECT_EQ(info.supported_languages, std::vector<std::string>{"zh"});
    EXPECT_FALSE(info.supports_language_selection);

    m.default_quant = "q5_k_m"; // case matters: falls back to the first file
    EXPECT_EQ(catalog_entry_from_model(m).id, "keldra/m-gguf/m-Q4_K_M.gguf");
    m.default_quant.reset();
    EXPECT_EQ(catalog_entry_from_model(m).id, "keldra/m-gguf/m-Q4_K_M.gguf");

    auto ranks = build_catalog_rank_map({e, catalog_entry_from_model(m)});
    EXPECT_EQ(ranks, (CatalogRankMap{{"keldra/m-gguf/m-Q5_K_M.gguf", 3}, {"keldra/m-gguf/m-Q4_K_M.gguf", 3}}));
}

// ---- the compiled-in catalog ---------------------------------------------------------------------

TEST(CompiledCatalog, CountsAndColumns) {
    const auto& catalog = force_catalog();
    ASSERT_EQ(catalog.size(), 64u);
    std::map<std::string, int> licences, default_quants;
    std::set<std::string> ids;
    for (const auto& m : catalog) {
        ++licences[m.license];
        ++default_quants[m.default_quant.value_or("")];
        EXPECT_TRUE(ids.insert(m.id).second) << m.id;
        EXPECT_TRUE(m.id.starts_with("keldra/") && m.id.ends_with("-gguf")) << m.id;
        EXPECT_EQ(m.revision.size(), 40u) << m.id;
        ASSERT_TRUE(choose_catalog_file(m.files, m.default_quant)) << m.id;
        EXPECT_EQ(choose_catalog_file(m.files, m.default_quant)->quant, *m.default_quant) << m.id;
        EXPECT_EQ(m.recommended, (&m - catalog.data()) < 5) << m.id;
    }
    EXPECT_EQ(licences, (std::map<std::string, int>{{"apache-2.0", 22}, {"cc-by-4.0", 13}, {"moonshine-community-license", 12},
                                                   {"mit", 10}, {"nvidia-open-model-license", 2}, {"funasr-model-license-v1.1", 2},
                                                   {"openmdw-1.1", 1}, {"health-ai-developer-foundations", 1}, {"model-license", 1}}));
    EXPECT_EQ(default_quants, (std::map<std::string, int>{{"Q8_0", 44}, {"Q5_K_M", 20}}));

    const CatalogModel& first = catalog.front();
    EXPECT_EQ(first.id, DEFAULT_MODEL_REPO_ID);
    EXPECT_EQ(first.name, "Parakeet Unified EN 0.6B");
    EXPECT_EQ(first.files.size(), 6u);
    EXPECT_EQ(first.files[3].filename, "parakeet-unified-en-0.6b-Q8_0.gguf");
    EXPECT_EQ(first.files[3].size_bytes, 731357568u);
    EXPECT_EQ(first.base_model, "nvidia/parakeet-unified-en-0.6b");
}

TEST(CompiledCatalog, EntriesAndRanks) {
    const auto& entries = force_catalog_entries();
    EXPECT_EQ(entries.size(), 46u);
    EXPECT_EQ(entries.front().id, "keldra/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-Q8_0.gguf");
    for (const auto& e : entries) EXPECT_EQ(e.engine_type, EngineType::TranscribeCpp);

    std::set<std::uint32_t> ranks;
    for (const auto& [id, rank] : force_catalog_rank_map()) ranks.insert(rank);
    EXPECT_EQ(ranks, (std::set<std::uint32_t>{1, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(catalog_recommended_rank("keldra/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-Q8_0.gguf"), 1u);
    EXPECT_EQ(catalog_recommended_rank("keldra/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-F16.gguf"), kNoRank);
    EXPECT_EQ(catalog_recommended_rank("keldra/parakeet-unified-en-0.6b-gguf"), kNoRank);
}

namespace {

std::vector<ModelInfo> seeded_registry_copy() {
    std::vector<ModelInfo> out = builtin_models();
    for (const auto& e : force_catalog_entries()) out.push_back(model_info_from_catalog_entry(e));
    return out;
}

// The same registry in a build that runs none of the program's own models: only what is featured,
// downloaded or custom is listed.
std::vector<ModelInfo> seeded_without_runnable_builtins() {
    auto out = seeded_registry_copy();
    for (std::size_t i = 0; i < builtin_models().size(); ++i) out[i].is_runnable = false;
    return out;
}

ModelInfo& by_name(std::vector<ModelInfo>& list, std::string_view name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ModelInfo& m) { return m.name == name; });
    EXPECT_NE(it, list.end()) << name;
    return *it;
}

std::vector<std::string> names(const std::vector<ModelInfo>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.name);
    return out;
}

} // namespace

TEST(AvailableList, NineFeaturedModelsInOrder) {
    auto list = filter_and_sort_available(seeded_without_runnable_builtins());
    EXPECT_EQ(names(list), (std::vector<std::string>{"Parakeet Unified EN 0.6B", "Parakeet TDT 0.6B v3", "Parakeet TDT 0.6B v2",
                                                     "Whisper Large v3", "Moonshine Streaming Medium", "Whisper Large v3 Turbo",
                                                     "Moonshine Streaming Small", "Whisper Small", "Moonshine Streaming Tiny"}));
}

TEST(AvailableList, DownloadedModelsJoinInRankOrder) {
    auto all = seeded_without_runnable_builtins();
    by_name(all, "Voxtral Mini 4B Realtime").is_downloaded = true; // rank 6, not recommended, not featured
    by_name(all, "Cohere Transcribe").is_downloaded = true;        // rank 4
    ModelInfo& v3 = by_name(all, "Parakeet V3");                   // built-in, recommended, no rank
    v3.is_downloaded = true;
    v3.is_runnable = true;
    by_name(all, "Whisper Small (English)").is_custom = true; // unranked, not recommended
    ModelInfo hub_quant = by_name(all, "Whisper Small");
    hub_quant.id = "keldra/whisper-small-gguf/whisper-small-F32.gguf";
    hub_quant.name = "whisper-small-F32";
    hub_quant.accuracy_score = 0.99f;
    hub_quant.is_runnable = true;
    all.push_back(hub_quant);
    auto list = names(filter_and_sort_available(all));
    EXPECT_EQ(list, (std::vector<std::string>{"Parakeet Unified EN 0.6B", "Cohere Transcribe", "Voxtral Mini 4B Realtime",
                                              "Parakeet TDT 0.6B v3", "Parakeet TDT 0.6B v2", "Parakeet V3", "whisper-small-F32",
                                              "Whisper Large v3", "Moonshine Streaming Medium", "Whisper Large v3 Turbo",
                                              "Moonshine Streaming Small", "Whisper Small (English)", "Whisper Small",
                                              "Moonshine Streaming Tiny"}));
}

TEST(AvailableList, FeaturedPrefixes) {
    auto featured = [](std::string id) {
        ModelInfo m;
        m.id = std::move(id);
        return is_featured_model(m);
    };
    EXPECT_TRUE(featured("keldra/whisper-small-gguf"));
    EXPECT_TRUE(featured("keldra/whisper-large-v3-turbo-gguf/x.gguf"));
    EXPECT_FALSE(featured("keldra/whisper-small.en-gguf/x.gguf"));
    EXPECT_FALSE(featured("keldra/whisper-small-gguf-extra"));
    EXPECT_FALSE(featured("small"));
}

// What the list holds besides the featured repositories: whatever is on disk, and the models of the
// program's own list (direct downloads) that this build runs, so that one deleted can be downloaded
// again. A catalog row that is not featured stays out until it is downloaded, even where it runs.
TEST(AvailableList, DownloadedCustomAndRunnableOwnModels) {
    auto builtins = builtin_models();
    const ModelInfo own = by_name(builtins, "Moonshine Base");
    ModelInfo hub = model_info_from_catalog_entry(force_catalog_entries().front());
    hub.id = "keldra/whisper-small.en-gguf/whisper-small.en-Q8_0.gguf";
    struct Case {
        const char* name;
        ModelInfo model;
        bool runnable, downloaded, custom, listed;
    };
    ModelInfo local;
    local.id = "my-model";
    for (const auto& c : std::vector<Case>{
             {"own model that runs, not on disk", own, true, false, false, true},
             {"own model that cannot run", own, false, false, false, false},
             {"own model that cannot run, on disk", own, false, true, false, true},
             {"catalog row, not featured, runs", hub, true, false, false, false},
             {"catalog row, not featured, on disk", hub, false, true, false, true},
             {"custom file", local, false, true, true, true},
         }) {
        ModelInfo m = c.model;
        m.is_runnable = c.runnable;
        m.is_downloaded = c.downloaded;
        m.is_custom = c.custom;
        EXPECT_EQ(is_featured_model(m), c.listed) << c.name;
    }
}

TEST(AvailableList, TiesAndScores) {
    auto m = [](std::string name, float acc, float speed) {
        ModelInfo x;
        x.id = name;
        x.name = std::move(name);
        x.accuracy_score = acc;
        x.speed_score = speed;
        x.is_custom = true;
        return x;
    };
    auto list = filter_and_sort_available({m("b", 0.5f, 0.5f), m("ab", 0.5f, 0.5f), m("a", 0.5f, 0.5f), m("fast", 0.5f, 0.9f),
                                           m("none", 0, 0), m("negzero", -0.0f, 0), m("nan", std::numeric_limits<float>::quiet_NaN(), 0)});
    EXPECT_EQ(names(list), (std::vector<std::string>{"nan", "fast", "a", "ab", "b", "none", "negzero"}));

    std::vector<ModelInfo> by_name_list = {m("b", 0, 0), m("a", 1, 0), m("a", 0, 1), m("B", 0, 0)};
    sort_models_by_name(by_name_list);
    EXPECT_EQ(names(by_name_list), (std::vector<std::string>{"B", "a", "a", "b"}));
    EXPECT_EQ(by_name_list[1].accuracy_score, 1.0f);
}
