#pragma once
// Where the program keeps its files: the application data folder (or why it could not be
// determined) and the folder the program's resources are resolved against. The shell fills this in
// at start-up; tests point it at temporary folders.
#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane {

struct AppDirs {
    common::Result<std::filesystem::path> data_dir = common::err("no application data folder");
    std::optional<std::filesystem::path> resource_dir;

    // A path relative to the resource folder ("resources/models/x"); none when there is no resource folder.
    std::optional<std::filesystem::path> resource(std::string_view relative) const {
        if (!resource_dir) return std::nullopt;
        return *resource_dir / relative;
    }
};

} // namespace corvane
