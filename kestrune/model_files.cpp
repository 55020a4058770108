#include "kestrune/model_files.h"

#include "common/unicode.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

EngineResult<std::string> read_model_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(EngineError::io_os(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(EngineError::io_os(e));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return std::unexpected(EngineError::io(fmt::format("file is larger than {} bytes", max_bytes)));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

EngineResult<std::string> read_model_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto bytes = read_model_file(path, max_bytes);
    if (!bytes) return bytes;
    if (!common::is_valid_utf8(*bytes)) return std::unexpected(EngineError::io("stream did not contain valid UTF-8"));
    return bytes;
}

} // namespace kestrune
