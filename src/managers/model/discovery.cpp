#include "managers/model/discovery.h"

#include "common/files.h"
#include "common/log.h"
#include "common/unicode.h"
#include "catalog/gguf_meta.h"

#include <fmt/core.h>

#include <cstdlib>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace corvane {

namespace {

// A ref file holds a commit id and a line end.

// The path's metadata can be read (links followed).
bool metadata_readable(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

// A regular file that is not a link (a FIFO or device named like a model or ref is none).
bool is_plain_file(const fs::file_status& st) { return fs::is_regular_file(st); }

std::uint64_t size_mb_of(std::uintmax_t bytes) { return static_cast<std::uint64_t>(bytes) >> 20; }

// Languages and capabilities from GGUF metadata (none for a ".bin" file).
void apply_meta(ModelInfo& m, const GgufModelMeta* meta) {
    if (meta && meta->languages) m.supported_languages = normalize_language_list(*meta->languages);
    m.supports_language_selection = m.supported_languages.size() >= 2;
    if (!meta) return;
    m.supports_streaming = meta->supports_streaming.value_or(false);
    m.supports_translation = meta->supports_translation.value_or(false);
    m.supports_language_detection = meta->supports_language_detection.value_or(false);
}

// The GGUF name trimmed, when it is not blank.
std::optional<std::string> gguf_display_name(const GgufModelMeta* meta) {
    if (!meta || !meta->name) return std::nullopt;
    auto trimmed = common::trim_ws(*meta->name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The snapshot folder a ref leads to. The ref's text is trimmed and must be one plain path
// component, and the folder must lie inside the repository's "snapshots" folder; anything else
// counts as not cached.
std::optional<fs::path> snapshot_for_ref(const fs::path& repo_dir, std::string_view ref) {
    auto text = common::read_regular_file(repo_dir / "refs" / ref, common::kSmallFileCap, common::Links::Refuse);
    if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
    auto commit = common::trim_ws(*text);
    if (!common::is_plain_component(commit)) return std::nullopt;
    fs::path snapshots = repo_dir / "snapshots";
    fs::path snapshot = snapshots / commit;
    std::error_code ec;
    auto resolved = fs::weakly_canonical(snapshot, ec);
    if (ec || !common::is_within(snapshots, snapshot)) return std::nullopt;
    if (resolved == fs::weakly_canonical(snapshots, ec) || ec) return std::nullopt;
    return snapshot;
}

// The ref discovery follows: "main" when it is a file, else the first ref file in listing order.
std::optional<std::string> choose_ref(const fs::path& repo_dir) {
    fs::path refs = repo_dir / "refs";
    std::error_code ec;
    if (is_plain_file(fs::symlink_status(refs / "main", ec))) return "main";
    fs::directory_iterator it(refs, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code sec;
        auto st = it->symlink_status(sec);
        std::string name = it->path().filename().string();
        if (!sec && is_plain_file(st) && common::is_valid_utf8(name)) return name;
    }
    return std::nullopt;
}

} // namespace

std::string readable_model_name(std::string_view stem) {
    std::string spaced(stem);
    for (char& c : spaced)
        if (c == '-' || c == '_') c = ' ';
    std::string out;
    std::string_view rest = spaced;
    while (true) {
        rest = common::trim_ws_start(rest);
        if (rest.empty()) break;
        // The piece runs to the next white space.
        std::size_t i = 0, end = 0;
        while (i < rest.size()) {
            if (common::is_white_space(common::next_scalar(rest, i))) break;
            end = i;
        }
        std::string_view piece = rest.substr(0, end);
        rest = rest.substr(end);
        std::size_t first = 0;
        common::next_scalar(piece, first);
        if (!out.empty()) out += ' ';
        out += common::to_upper(piece.substr(0, first));
        out += piece.substr(first);
    }
    return out;
}

common::Status discover_custom_models(const fs::path& models_dir, ModelRegistry& registry) {
    if (!metadata_readable(models_dir)) return {};

    std::set<std::string, std::less<>> taken;
    for (const auto& [id, m] : registry)
        if (m.engine_type == EngineType::TranscribeCpp && !m.is_directory) taken.insert(m.filename);

    std::error_code ec;
    fs::directory_iterator it(models_dir, ec);
    if (ec) return common::err(fmt::format("Failed to read models directory {}: {}", models_dir.string(), ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            common::log::warn(kLogTarget, "Failed to read directory entry: {}", ec.message());
            break;
        }
        std::error_code sec;
        auto st = it->symlink_status(sec);
        if (sec || !is_plain_file(st)) continue;
        std::string name = it->path().filename().string();
        if (!common::is_valid_utf8(name) || name.starts_with('.') || name.size() < 4) continue;
        bool gguf = name.ends_with(".gguf");
        if (!gguf && !name.ends_with(".bin")) continue;
        std::string stem = name.substr(0, name.size() - (gguf ? 5 : 4));
        if (taken.contains(name) || registry.contains(stem)) continue;

        std::uint64_t size_mb = 0;
        auto len = fs::file_size(it->path(), sec);
        if (sec) common::log::warn(kLogTarget, "Failed to get metadata for {}: {}", name, sec.message());
        else size_mb = size_mb_of(len);

        std::optional<GgufModelMeta> meta;
        if (gguf) meta = GgufModelMeta::read(it->path());

        ModelInfo m;
        m.id = stem;
        m.name = gguf_display_name(meta ? &*meta : nullptr).value_or(readable_model_name(stem));
        m.description = "Not officially supported";
        m.filename = name;
        m.source = ModelSource{ModelSource::Local{}};
        m.size_mb = size_mb;
        m.is_downloaded = true;
        m.is_custom = true;
        m.engine_type = EngineType::TranscribeCpp;
        apply_meta(m, meta ? &*meta : nullptr);
        common::log::info(kLogTarget, "Discovered custom kestrune-native model: {} ({}, {} MB, streaming={})", m.id,
                          m.filename, m.size_mb, m.supports_streaming);
        registry.emplace(m.id, std::move(m));
    }
    return {};
}

void discover_hub_cache_models(const fs::path& cache_dir, ModelRegistry& registry) {
    std::error_code ec;
    auto st = fs::symlink_status(cache_dir, ec);
    if (ec || !fs::is_directory(st)) return;

    std::set<std::pair<std::string, std::string>> taken;
    for (const auto& [id, m] : registry)
        if (const auto* hf = m.source.hugging_face()) taken.emplace(hf->repo_id, m.filename);

    fs::directory_iterator repos(cache_dir, ec);
    if (ec) return;
    for (; repos != fs::directory_iterator(); repos.increment(ec)) {
        if (ec) return;
        std::string folder = common::utf8_lossy(repos->path().filename().string());
        if (folder.size() < 8 || !folder.starts_with("models--")) continue;
        std::string repo_id;
        for (std::size_t i = 8; i < folder.size(); ++i) {
            if (folder.compare(i, 2, "--") == 0) {
                repo_id += '/';
                ++i;
            } else {
                repo_id += folder[i];
            }
        }
        const fs::path repo_dir = repos->path();
        auto ref = choose_ref(repo_dir);
        if (!ref) continue;
        auto snapshot = snapshot_for_ref(repo_dir, *ref);
        if (!snapshot) continue;
        std::error_code lec;
        fs::directory_iterator files(*snapshot, lec);
        if (lec) continue;
        for (; files != fs::directory_iterator(); files.increment(lec)) {
            if (lec) break;
            std::string name = common::utf8_lossy(files->path().filename().string());
            if (name.size() < 5 || !name.ends_with(".gguf")) continue;
            if (taken.contains({repo_id, name})) continue;
            std::string id = fmt::format("{}/{}", repo_id, name);
            if (registry.contains(id)) continue;
            auto meta = GgufModelMeta::read(files->path(), common::Links::Follow); // snapshot files are links
            if (!meta.compatible) continue;
            std::error_code sec;
            auto len = fs::file_size(files->path(), sec);

            ModelInfo m;
            m.id = id;
            std::string fallback = name;
            while (fallback.ends_with(".gguf")) fallback.resize(fallback.size() - 5);
            m.name = gguf_display_name(&meta).value_or(fallback);
            m.description = fmt::format("From Hugging Face cache: {}", repo_id);
            m.filename = name;
            m.source = ModelSource{ModelSource::HuggingFace{repo_id, *ref}};
            m.size_mb = sec ? 0 : size_mb_of(len);
            m.is_downloaded = true;
            m.engine_type = EngineType::TranscribeCpp;
            apply_meta(m, &meta);
            common::log::info(kLogTarget, "Discovered HF cache model: {} ({})", m.id, repo_id);
            registry.emplace(m.id, std::move(m));
        }
    }
}

fs::path hub_repo_folder(const fs::path& cache_dir, std::string_view repo_id) {
    std::string name = "models--";
    for (char c : repo_id) {
        if (c == '/') name += "--";
        else name += c;
    }
    return cache_dir / name;
}

std::optional<fs::path> find_in_hub_cache(const fs::path& cache_dir, std::string_view repo_id, std::string_view revision,
                                          std::string_view filename) {
    const fs::path repo_dir = hub_repo_folder(cache_dir, repo_id);
    auto lookup = [&](std::string_view ref) -> std::optional<fs::path> {
        auto snapshot = snapshot_for_ref(repo_dir, ref);
        if (!snapshot) return std::nullopt;
        fs::path file = *snapshot / filename;
        if (!metadata_readable(file)) return std::nullopt;
        return file;
    };
    if (auto found = lookup(revision)) return found;
    if (revision != "main") return lookup("main");
    return std::nullopt;
}

std::optional<fs::path> default_hub_cache_dir() {
    if (const char* hf = std::getenv("HF_HOME"); hf && *hf && common::is_valid_utf8(hf)) return fs::path(hf) / "hub";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / ".cache" / "huggingface" / "hub";
}

} // namespace corvane
