#pragma once
// Reading the small files of a model folder (vocabularies, configuration) with the engines' error
// kinds: an operating-system failure is EngineError::io_os ("No such file or directory (os error
// 2)"); text that is not UTF-8 is the I/O error "stream did not contain valid UTF-8".
#include "kestrune/onnx/engine_error.h"

#include <filesystem>
#include <string>

namespace kestrune {

// The whole file as bytes. Files above max_bytes (default 256 MiB) are refused with an I/O error.
EngineResult<std::string> read_model_file(const std::filesystem::path& path, std::uint64_t max_bytes = 256ull << 20);
// The whole file as UTF-8 text.
EngineResult<std::string> read_model_text(const std::filesystem::path& path, std::uint64_t max_bytes = 256ull << 20);

} // namespace kestrune
