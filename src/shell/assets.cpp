#include "shell/assets.h"

#include <array>
#include <utility>

namespace corvane::shell {

AssetProvider::AssetProvider(const EmbeddedAsset* table) {
    for (const auto* row = table; row && row->path; ++row)
        add(row->path, std::string_view(reinterpret_cast<const char*>(row->data), row->size));
}

void AssetProvider::add(std::string path, std::string_view bytes) {
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    files_[std::move(path)] = bytes;
}

std::optional<Asset> AssetProvider::get(std::string_view request_path) const {
    std::string path(request_path);
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    std::array<std::string, 3> candidates;
    if (path.ends_with('/')) {
        candidates = {path + "index.html", "", ""};
    } else {
        candidates = {path, path + ".html", path + "/index.html"};
    }
    for (const auto& c : candidates) {
        if (c.empty()) continue;
        if (auto it = files_.find(c); it != files_.end()) return Asset{it->second, mime_type_for(c)};
    }
    return std::nullopt;
}

std::vector<std::string> AssetProvider::paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const auto& [path, bytes] : files_) out.push_back(path);
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wav", "audio/wav"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& [ext, type] : kTypes)
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    return "application/octet-stream";
}

} // namespace corvane::shell
