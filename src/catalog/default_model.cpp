#include "catalog/default_model.h"

#include "common/files.h"
#include "common/log.h"
#include "common/unicode.h"

#include <fmt/core.h>

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The length of a regular file (not a link, folder, FIFO or device), or none.
std::optional<std::uintmax_t> plain_file_length(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::is_regular_file(st)) return std::nullopt;
    auto len = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return len;
}

} // namespace

std::optional<fs::path> find_bundled_model_resource(const AppDirs& dirs, const BundledModelDescriptor& descriptor) {
    auto path = dirs.resource(fmt::format("resources/models/{}", descriptor.filename));
    if (!path) return std::nullopt;
    auto absent = [&] {
        common::log::info(kLogTarget, "No bundled speech model at {} (first-run download will be used)", path->string());
        return std::nullopt;
    };
    std::error_code ec;
    auto st = fs::symlink_status(*path, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st)) return absent();
    auto len = fs::file_size(*path, ec);
    if (ec) return absent();
    if (len == descriptor.size_bytes) {
        common::log::info(kLogTarget, "Bundled speech model found at {}", path->string());
        return path;
    }
    common::log::warn(kLogTarget, "Ignoring bundled model {}: size {} != expected {}", path->string(), len, descriptor.size_bytes);
    return absent();
}

common::Result<fs::path> default_model_dir(const AppDirs& dirs) {
    if (!dirs.data_dir) return common::err(dirs.data_dir.error());
    return *dirs.data_dir / "models" / "default";
}

std::optional<fs::path> find_verified_default_model(const fs::path& dir, const BundledModelDescriptor& descriptor) {
    fs::path model = dir / descriptor.filename;
    auto len = plain_file_length(model);
    if (!len || *len != descriptor.size_bytes) return std::nullopt;
    auto marker = common::read_regular_file(dir / (descriptor.filename + ".verified"), common::kSmallFileCap,
                                            common::Links::Refuse);
    if (!marker || !common::is_valid_utf8(*marker)) return std::nullopt;
    if (!common::equal_ignoring_ascii_case(common::trim_ws(*marker), descriptor.sha256)) return std::nullopt;
    for (const auto& extra : descriptor.extra_files) {
        auto extra_len = plain_file_length(dir / extra.dest);
        if (!extra_len || *extra_len != extra.size_bytes) return std::nullopt;
    }
    return model;
}

std::optional<fs::path> resolve_default_model_path(const AppDirs& dirs, const BundledModelDescriptor& descriptor) {
    if (auto resource = find_bundled_model_resource(dirs, descriptor)) return resource;
    auto dir = default_model_dir(dirs);
    if (!dir) return std::nullopt;
    auto found = find_verified_default_model(*dir, descriptor);
    if (found) common::log::info(kLogTarget, "Downloaded default speech model found at {}", found->string());
    return found;
}

} // namespace corvane
