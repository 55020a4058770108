#include "kestrune/model_files.h"

#include "common/files.h"
#include "common/unicode.h"

namespace kestrune {

EngineError model_file_error(const common::FileReadError& e) {
    if (e.os_error != 0) return EngineError::io_os(e.os_error);
    if (e.kind == common::FileReadFailure::NotRegular) return EngineError::io("not a regular file");
    return EngineError::io(e.text);
}

EngineStatus check_model_file(const std::filesystem::path& path) {
    auto file = common::open_regular_file(path, common::Links::Follow);
    if (!file) return std::unexpected(model_file_error(file.error()));
    return {};
}

EngineResult<std::string> read_model_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto bytes = common::read_regular_file(path, max_bytes, common::Links::Follow);
    if (bytes) return std::move(*bytes);
    if (bytes.error().kind == common::FileReadFailure::TooLarge)
        return std::unexpected(EngineError::io(fmt::format("file is larger than {} bytes", max_bytes)));
    return std::unexpected(model_file_error(bytes.error()));
}

EngineResult<std::string> read_model_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto bytes = read_model_file(path, max_bytes);
    if (!bytes) return bytes;
    if (!common::is_valid_utf8(*bytes)) return std::unexpected(EngineError::io("stream did not contain valid UTF-8"));
    return bytes;
}

} // namespace kestrune
