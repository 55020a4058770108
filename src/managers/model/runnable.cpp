#include "managers/model/runnable.h"

#include "catalog/bundled.h"
#include "catalog/catalog.h"
#include "common/log.h"
#include "managers/model/discovery.h"
#include "catalog/gguf_meta.h"
#include "managers/model/model_manager.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace corvane {

kestrune::native::SupportedArchitectures native_architectures_of_loaded_library() {
    auto stated = kestrune::native::supported_architectures();
    if (!stated) {
        common::log::warn(kLogTarget, "No native speech models can run: {}", stated.error().text());
        return {.listed = std::vector<std::string>{}};
    }
    if (stated->listed)
        common::log::debug(kLogTarget, "The native speech library runs {} architecture(s)", stated->listed->size());
    else
        common::log::debug(kLogTarget, "The native speech library runs every architecture");
    return *stated;
}

bool can_run_here(EngineType engine, const std::optional<std::string>& architecture,
                  const kestrune::native::SupportedArchitectures& native) {
    if (!engine_family(engine).native()) return true;
    if (!native.listed) return true;
    return architecture && native.runs(*architecture);
}

namespace {

const CatalogEntry* catalog_entry(std::string_view id) {
    const auto& entries = force_catalog_entries();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const CatalogEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> model_architecture(const ModelInfo& model, const fs::path& models_dir,
                                              const std::optional<fs::path>& hub_cache_dir) {
    if (!engine_family(model.engine_type).native()) return std::nullopt;
    if (model.source.hugging_face())
        if (const CatalogEntry* entry = catalog_entry(model.id)) return entry->meta.architecture;
    if (model.is_directory) return std::nullopt;
    // The program's own native rows (direct downloads) are Whisper models.
    if (model.source.url()) return std::string(kBuiltinNativeArchitecture);
    if (const auto* hf = model.source.hugging_face()) {
        if (!hub_cache_dir) return std::nullopt;
        auto file = find_in_hub_cache(*hub_cache_dir, hf->repo_id, hf->revision, model.filename);
        if (!file) return std::nullopt;
        return read_gguf_architecture(*file, common::Links::Follow); // snapshot files are links
    }
    return read_gguf_architecture(models_dir / model.filename);
}

void mark_runnable(ModelRegistry& registry, const kestrune::native::SupportedArchitectures& native,
                   const fs::path& models_dir, const std::optional<fs::path>& hub_cache_dir) {
    for (auto& [id, m] : registry) {
        m.is_runnable = can_run_here(m.engine_type, model_architecture(m, models_dir, hub_cache_dir), native);
        if (!m.is_runnable) m.is_recommended = false;
    }
}

std::optional<ModelInfo> first_run_model(const ModelManager& models, const BundledModelDescriptor& descriptor) {
    auto rows = models.all_models();
    auto is_default = [&](const ModelInfo& m) { return m.id == descriptor.registry_id(); };
    auto default_row = std::find_if(rows.begin(), rows.end(), is_default);
    bool default_runs = default_row != rows.end()
                            ? default_row->is_runnable
                            : can_run_here(EngineType::TranscribeCpp, std::nullopt, models.native_architectures());
    if (default_runs) return std::nullopt;
    std::erase_if(rows, [](const ModelInfo& m) { return !(m.source.url() && m.is_recommended && m.is_runnable); });
    if (rows.empty()) return std::nullopt;
    return *std::min_element(rows.begin(), rows.end(),
                             [](const ModelInfo& a, const ModelInfo& b) { return compare_models(a, b) < 0; });
}

} // namespace corvane
