#include "common/files.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace common {

Result<std::string> read_file(const fs::path& path) {
    return read_file_limited(path, UINT64_MAX);
}

Result<std::string> read_file_limited(const fs::path& path, std::uint64_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno)));
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(fmt::format("Failed to read {}: {}", path.string(), std::strerror(e)));
        }
        if (n == 0) break;
        if (out.size() + std::uint64_t(n) > max_bytes) {
            ::close(fd);
            return err(fmt::format("Failed to read {}: larger than {} bytes", path.string(), max_bytes));
        }
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::random_device rd;
    fs::path tmp = dir / fmt::format(".{}.{:08x}.tmp", path.filename().string(), rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return err(fmt::format("Failed to write {}: {}", path.string(), std::strerror(errno)));
    ::fchmod(fd, mode);
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return err(fmt::format("Failed to write {}: {}", path.string(), std::strerror(e)));
        }
        off += std::size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(fmt::format("Failed to write {}: {}", path.string(), std::strerror(e)));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(fmt::format("Failed to write {}: {}", path.string(), std::strerror(e)));
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

bool is_plain_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0' || c == '\\') return false;
    return true;
}

bool is_within(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto b = base.begin(), pe = p.begin();
    for (; b != base.end(); ++b, ++pe) {
        if (b->empty()) continue;
        if (pe == p.end() || *pe != *b) return false;
    }
    return true;
}

Status remove_tree_nofollow(const fs::path& path) {
    std::error_code ec;
    // remove_all does not follow symbolic links: a link is removed, never its target.
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return err(fmt::format("Failed to remove {}: {}", path.string(), ec.message()));
    return {};
}

fs::path xdg_data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return x;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "share";
}

} // namespace common
