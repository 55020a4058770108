#pragma once
// Whether this build can run a model. The ONNX engine families always run; a native (GGUF) model
// runs only when its architecture is one the loaded native speech library runs. A catalog row's
// architecture is the catalog's; a file on disk names its own (GGUF "general.architecture").
#include "kestrune/native/architectures.h"
#include "catalog/model_info.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct BundledModelDescriptor;
class ModelManager;

// The refusal of a download of a model this build cannot run.
inline constexpr std::string_view kNeedsMissingEngine =
    "This model needs a speech engine that this build does not include.";

// What the loaded native library states it runs; a library that cannot be loaded runs nothing.
kestrune::native::SupportedArchitectures native_architectures_of_loaded_library();

// The one answer. `architecture` is none when unknown (a file that is not GGUF, a model not on
// disk and not in the catalog): such a native model runs only on a library that runs every
// architecture.
bool can_run_here(EngineType engine, const std::optional<std::string>& architecture,
                  const kestrune::native::SupportedArchitectures& native);

// The architecture of the program's own native rows (the Whisper-family files of builtin_models()).
inline constexpr std::string_view kBuiltinNativeArchitecture = "whisper";

// The architecture of a registry row: the catalog's for a catalog row, "whisper" for the program's
// own native rows, else the one its file on disk names (a custom file in the models folder, a
// hub-cache file). Only native rows have one.
std::optional<std::string> model_architecture(const ModelInfo& model, const std::filesystem::path& models_dir,
                                              const std::optional<std::filesystem::path>& hub_cache_dir);

// Sets is_runnable of every row; a row that cannot run here is not recommended either.
void mark_runnable(ModelRegistry& registry, const kestrune::native::SupportedArchitectures& native,
                   const std::filesystem::path& models_dir, const std::optional<std::filesystem::path>& hub_cache_dir);

// The model the first run installs in place of the default model when this build cannot run the
// default: the first recommended built-in download (a direct address) that runs here, in the
// available-list order. None when the default model runs here (the first run downloads it as
// usual) or when no such model exists.
std::optional<ModelInfo> first_run_model(const ModelManager& models, const BundledModelDescriptor& descriptor);

} // namespace corvane
