#include "managers/model/migrations.h"

#include "common/log.h"

#include <fmt/core.h>

#include <array>
#include <string_view>

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr std::array<std::string_view, 1> kResourceModels = {"ggml-small.bin"};

bool exists_following(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

bool exists_here(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Copies `from` to a temporary name beside `to`, then renames it into place.
common::Status copy_via_temp(const fs::path& from, const fs::path& to) {
    fs::path tmp = to.parent_path() / fmt::format(".{}.migrating", to.filename().string());
    std::error_code ec;
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return common::err(fmt::format("Failed to copy {} to {}: {}", from.string(), to.string(), ec.message()));
    }
    return {};
}

} // namespace

common::Status migrate_resource_models(const AppDirs& dirs, const fs::path& models_dir) {
    for (std::string_view name : kResourceModels) {
        auto resource = dirs.resource(fmt::format("resources/models/{}", name));
        if (!resource || !exists_following(*resource)) continue;
        fs::path target = models_dir / name;
        if (exists_here(target)) continue;
        common::log::info(kLogTarget, "Migrating bundled model {} to user directory", name);
        if (auto r = copy_via_temp(*resource, target); !r) return r;
        common::log::info(kLogTarget, "Successfully migrated {}", name);
    }
    return {};
}

common::Status migrate_gigaam_layout(const AppDirs& dirs, const fs::path& models_dir) {
    const fs::path old_file = models_dir / "giga-am-v3.int8.onnx";
    const fs::path new_dir = models_dir / "giga-am-v3-int8";
    const fs::path model = new_dir / "model.int8.onnx";
    const fs::path vocab = new_dir / "vocab.txt";

    const bool old_exists = exists_following(old_file);
    const bool dir_exists = exists_here(new_dir);
    const bool has_model = exists_following(model) || exists_following(new_dir / "model.onnx");
    // An earlier start that stopped half-way left the folder without its model file (the old file
    // still waiting) or without its vocabulary.
    const bool unfinished = dir_exists && ((!has_model && old_exists) || (exists_following(model) && !exists_following(vocab)));
    if (!(old_exists && !dir_exists) && !unfinished) return {};

    common::log::info(kLogTarget, "Migrating GigaAM from single-file to directory format");
    auto vocab_resource = dirs.resource("resources/models/gigaam_vocab.txt");
    if (!vocab_resource) return common::err("Failed to resolve GigaAM vocab path: no resource folder");
    common::log::info(kLogTarget, "Resolved vocab path: {} (exists: {})", vocab_resource->string(), exists_following(*vocab_resource));
    common::log::info(kLogTarget, "Old file: {} (exists: {})", old_file.string(), exists_following(old_file));
    common::log::info(kLogTarget, "New dir: {} (exists: {})", new_dir.string(), exists_here(new_dir));

    std::error_code ec;
    fs::create_directories(new_dir, ec);
    if (ec) return common::err(fmt::format("Failed to create {}: {}", new_dir.string(), ec.message()));
    if (!has_model) {
        fs::rename(old_file, model, ec);
        if (ec) return common::err(fmt::format("Failed to move {} to {}: {}", old_file.string(), model.string(), ec.message()));
    }
    if (!exists_following(vocab))
        if (auto r = copy_via_temp(*vocab_resource, vocab); !r) return r;
    fs::path partial = models_dir / "giga-am-v3.int8.onnx.partial";
    if (exists_here(partial)) fs::remove(partial, ec);
    common::log::info(kLogTarget, "GigaAM migration complete");
    return {};
}

} // namespace corvane
