#pragma once
// Reading the small files of a model folder (vocabularies, configuration) with the engines' error
// kinds: an operating-system failure is EngineError::io_os ("No such file or directory (os error
// 2)"); text that is not UTF-8 is the I/O error "stream did not contain valid UTF-8".
#include "kestrune/onnx/engine_error.h"

#include <filesystem>

namespace common {
struct FileReadError;
}
#include <string>

namespace kestrune {

// Model files are read through common::read_regular_file (links followed: a hub snapshot's files are
// links): a FIFO or device fails at once with "not a regular file".

// The I/O error of a model file: the system's text where there is one ("Is a directory (os error
// 21)"), else "not a regular file" or the reader's text.
EngineError model_file_error(const common::FileReadError& e);
// Fails unless the path is a regular file that can be opened (for files another library reads).
EngineStatus check_model_file(const std::filesystem::path& path);
// The whole file as bytes. Files above max_bytes (default 256 MiB) are refused with an I/O error.
EngineResult<std::string> read_model_file(const std::filesystem::path& path, std::uint64_t max_bytes = 256ull << 20);
// The whole file as UTF-8 text.
EngineResult<std::string> read_model_text(const std::filesystem::path& path, std::uint64_t max_bytes = 256ull << 20);

} // namespace kestrune
