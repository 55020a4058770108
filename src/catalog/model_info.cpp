#include "catalog/model_info.h"

#include "common/json_out.h"

#include <algorithm>

namespace corvane {

common::ojson model_source_json(const ModelSource& source) {
    if (const auto* u = source.url()) {
        common::ojson inner;
        inner["url"] = u->url;
        inner["sha256"] = common::json_opt(u->sha256);
        common::ojson j;
        j["Url"] = std::move(inner);
        return j;
    }
    if (const auto* h = source.hugging_face()) {
        common::ojson inner;
        inner["repo_id"] = h->repo_id;
        inner["revision"] = h->revision;
        common::ojson j;
        j["HuggingFace"] = std::move(inner);
        return j;
    }
    return "Local";
}

std::vector<std::string> normalize_language_list(std::vector<std::string> languages) {
    std::vector<std::string> out;
    out.reserve(languages.size());
    for (auto& code : languages) {
        if (code == "zh-Hans" || code == "zh-Hant") code = "zh";
        if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
    }
    return out;
}

namespace {

std::string_view base_of(std::string_view code) { return code.substr(0, code.find('-')); }

bool is_chinese_script(std::string_view code) { return code == "zh-Hans" || code == "zh-Hant"; }

} // namespace

std::string resolve_model_language(std::string_view requested, const std::vector<std::string>& model_languages,
                                   bool allow_auto) {
    if (model_languages.empty()) return std::string(requested);
    if (requested != "auto") {
        auto base = base_of(requested);
        for (const auto& lang : model_languages)
            if (base_of(lang) == base) return is_chinese_script(requested) ? std::string(requested) : lang;
    }
    if (allow_auto) return "auto";
    for (const auto& lang : model_languages)
        if (base_of(lang) == "en") return lang;
    const auto& first = model_languages.front();
    return is_chinese_script(first) ? "zh" : first;
}

} // namespace corvane
