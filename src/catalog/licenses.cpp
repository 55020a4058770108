#include "catalog/licenses.h"

#include "catalog/bundled.h"
#include "common/json_out.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace corvane {

namespace {

struct KnownLicense {
    std::string_view id, display, url;
};

constexpr std::array<KnownLicense, 4> kKnownLicenses = {{
    {"mit", "MIT License", "https://opensource.org/license/mit"},
    {"cc-by-4.0", "CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/legalcode"},
    {"apache-2.0", "Apache License 2.0", "https://www.apache.org/licenses/LICENSE-2.0"},
    {"nvidia-open-model-license", "NVIDIA Open Model License",
     "https://www.nvidia.com/en-us/agreements/enterprise-software/nvidia-open-model-license/"},
}};

const KnownLicense* known_license(std::string_view id) {
    auto it = std::ranges::find(kKnownLicenses, id, &KnownLicense::id);
    return it == kKnownLicenses.end() ? nullptr : &*it;
}

ModelLicense license_of(const CatalogModel& model, std::string_view default_repo_id) {
    ModelLicense l;
    l.repo_id = model.id;
    l.name = model.name;
    l.base_model = model.base_model;
    l.license = model.license;
    const KnownLicense* known = known_license(model.license);
    const std::string display = known ? std::string(known->display) : model.license;
    if (known) l.license_url = std::string(known->url);
    l.attribution = fmt::format("{} is based on {} ({}). Converted to GGUF by keldra ({}).", model.name,
                                model.base_model.value_or(model.id), display, model.id);
    if (model.license == "nvidia-open-model-license")
        l.attribution += " Licensed by NVIDIA Corporation under the NVIDIA Open Model License.";
    l.bundled = model.id == default_repo_id;
    return l;
}

} // namespace

common::ojson model_license_json(const ModelLicense& l) {
    common::ojson j;
    j["repo_id"] = l.repo_id;
    j["name"] = l.name;
    j["base_model"] = common::json_opt(l.base_model);
    j["license"] = l.license;
    j["license_url"] = common::json_opt(l.license_url);
    j["attribution"] = l.attribution;
    j["bundled"] = l.bundled;
    return j;
}

std::vector<ModelLicense> collect_model_licenses(const std::vector<CatalogModel>& catalog, std::string_view default_repo_id) {
    std::vector<ModelLicense> out;
    for (const auto& model : catalog)
        if (catalog_license_allowed(model)) out.push_back(license_of(model, default_repo_id));
    return out;
}

void sort_model_licenses(std::vector<ModelLicense>& licenses) {
    std::ranges::stable_sort(licenses, [](const ModelLicense& a, const ModelLicense& b) { return a.bundled && !b.bundled; });
}

std::vector<ModelLicense> get_model_licenses() {
    auto licenses = collect_model_licenses(force_catalog(), force_bundled_model_descriptor().repo_id);
    sort_model_licenses(licenses);
    return licenses;
}

} // namespace corvane
