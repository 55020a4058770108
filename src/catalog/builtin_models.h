#pragma once
// The program's own model table: Whisper-family files and the folders of the built-in ONNX engines,
// each downloaded from the model host.
#include "catalog/model_info.h"

#include <string_view>
#include <vector>

namespace corvane {

// The model host that serves the built-in downloads; a download address is this, "/" and the file.
inline constexpr std::string_view kModelHostBase = "https://dl.vemtra.app/models";

// The sixteen built-in rows, in table order, with download addresses on `host_base`.
std::vector<ModelInfo> builtin_models(std::string_view host_base = kModelHostBase);

} // namespace corvane
