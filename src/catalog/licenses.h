#pragma once
// The licence and attribution line of every speech model the program offers, for the open-source
// licences view: one entry per catalog model whose licence is accepted, the default model first.
#include "catalog/catalog.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// License and attribution for one offered speech model, for the Open-source licenses view.
struct ModelLicense {
    std::string repo_id;                   // Catalog repo id, e.g. `keldra/parakeet-tdt-0.6b-v3-gguf`.
    std::string name;
    std::optional<std::string> base_model; // Upstream model the GGUF was converted from, e.g. `nvidia/parakeet-tdt-0.6b-v3`.
    std::string license;                   // License id, e.g. `cc-by-4.0`.
    std::optional<std::string> license_url; // Canonical license text URL, when known.
    std::string attribution;               // Ready-to-display attribution line.
    bool bundled = false;                  // True for the model shipped inside the installer (its license must always be listed).
};
nlohmann::ordered_json model_license_json(const ModelLicense& license);

// One entry per accepted model, in catalog order.
std::vector<ModelLicense> collect_model_licenses(const std::vector<CatalogModel>& catalog, std::string_view default_repo_id);
// Stable: the default model's entry first, the others in their order.
void sort_model_licenses(std::vector<ModelLicense>& licenses);

// The licences of the compiled-in catalog, the default model first.
std::vector<ModelLicense> get_model_licenses();

} // namespace corvane
