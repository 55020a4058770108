#pragma once
// One-time moves of older on-disk layouts into the models folder, run while the model manager is
// built. Each copies under a temporary name and renames, so an interrupted run leaves nothing that
// blocks the next one; a half-migrated GigaAM folder is completed on the next start.
#include "platform/app_dirs.h"
#include "common/result.h"

#include <filesystem>

namespace corvane {

// Copies models shipped among the resources ("ggml-small.bin") into the models folder when the
// folder has nothing of that name yet.
common::Status migrate_resource_models(const AppDirs& dirs, const std::filesystem::path& models_dir);

// Turns the single-file GigaAM model "giga-am-v3.int8.onnx" into the folder "giga-am-v3-int8"
// (model.int8.onnx + vocab.txt from the resources).
common::Status migrate_gigaam_layout(const AppDirs& dirs, const std::filesystem::path& models_dir);

} // namespace corvane
