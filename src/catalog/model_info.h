#pragma once
// The records of the model registry: which engine loads a model, where it comes from, and the
// record every list and command hands out. Also the language helpers used when a model is run.
#include "catalog/engine_family.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

// Where a model comes from and how it is obtained.
struct ModelSource {
    // A direct download from one address, optionally verified against a SHA-256 (64 hex digits).
    struct Url {
        std::string url;
        std::optional<std::string> sha256;
        bool operator==(const Url&) const = default;
    };
    // A file of a model-hub repository at a revision, kept in the hub's shared cache.
    struct HuggingFace {
        std::string repo_id;
        std::string revision;
        bool operator==(const HuggingFace&) const = default;
    };
    // A model already on disk (a custom model); nothing to download.
    struct Local {
        bool operator==(const Local&) const = default;
    };

    std::variant<Url, HuggingFace, Local> value = Local{};

    const Url* url() const { return std::get_if<Url>(&value); }
    const HuggingFace* hugging_face() const { return std::get_if<HuggingFace>(&value); }
    bool is_local() const { return std::holds_alternative<Local>(value); }
    bool operator==(const ModelSource&) const = default;
};

// One speech model as the registry holds it and the front end sees it.
struct ModelInfo {
    std::string id;
    std::string name;
    std::string description;
    std::string filename; // file in the models folder, folder name when is_directory, file in the hub repository
    ModelSource source;
    std::uint64_t size_mb = 0;
    bool is_downloaded = false;
    bool is_downloading = false;
    std::uint64_t partial_size = 0;
    bool is_directory = false;
    EngineType engine_type = EngineType::TranscribeCpp;
    float accuracy_score = 0;
    float speed_score = 0;
    bool supports_translation = false;
    bool is_recommended = false;
    std::vector<std::string> supported_languages;
    bool supports_language_selection = false;
    bool is_custom = false;
    bool is_bundled = false;
    bool supports_streaming = false;
    bool supports_language_detection = false;
    // This build has the speech engine the model needs (runnable.h).
    bool is_runnable = true;

    bool operator==(const ModelInfo&) const = default;
};

// The registry: model id -> record; the key always equals the record's id.
using ModelRegistry = std::map<std::string, ModelInfo>;

// The JSON form of a model's source: {"Url": {...}}, {"HuggingFace": {...}} or "Local". The record
// itself travels as the command table's ModelInfo record (commands/models.h), also in the
// command line's list.
nlohmann::ordered_json model_source_json(const ModelSource& source);

// "zh-Hans" and "zh-Hant" become "zh"; repeated codes are dropped (the first wins, order kept).
std::vector<std::string> normalize_language_list(std::vector<std::string> languages);

// The language code handed to an engine for a requested code (the `selected_language` setting),
// given the model's languages and whether it may detect the language itself.
std::string resolve_model_language(std::string_view requested, const std::vector<std::string>& model_languages,
                                   bool allow_auto);

} // namespace corvane
