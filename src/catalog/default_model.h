#pragma once
// Finding the default speech model on disk: the copy among the program's resources, or the
// verified first-run download in models/default of the application data folder.
#include "platform/app_dirs.h"
#include "catalog/bundled.h"

#include <filesystem>
#include <optional>

namespace corvane {

// The resource copy "resources/models/{filename}" when it is a plain file of the exact size.
std::optional<std::filesystem::path> find_bundled_model_resource(const AppDirs& dirs, const BundledModelDescriptor& descriptor);

// models/default in the application data folder (not created).
common::Result<std::filesystem::path> default_model_dir(const AppDirs& dirs);

// The downloaded copy in `dir` when its size, its ".verified" marker and its companions check out.
std::optional<std::filesystem::path> find_verified_default_model(const std::filesystem::path& dir, const BundledModelDescriptor& descriptor);

// The resource copy when it qualifies, else the verified downloaded copy, else none.
std::optional<std::filesystem::path> resolve_default_model_path(const AppDirs& dirs, const BundledModelDescriptor& descriptor);

} // namespace corvane
