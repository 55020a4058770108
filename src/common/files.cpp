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

namespace {

FileReadError read_error(const fs::path& path, FileReadFailure kind, int os_error, std::string_view cause) {
    return {kind, os_error, fmt::format("Failed to read {}: {}", path.string(), cause)};
}

FileReadError os_read_error(const fs::path& path, int e) {
    const auto kind = e == ENOENT || e == ENOTDIR ? FileReadFailure::NotFound : FileReadFailure::Os;
    return read_error(path, kind, e, std::strerror(e));
}

} // namespace

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        size_ = o.size_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

FileResult<RegularFile> open_regular_file(const fs::path& path, Links links) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer (and is refused below).
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP && links == Links::Refuse)
            return std::unexpected(read_error(path, FileReadFailure::SymbolicLink, e, "is a symbolic link"));
        return std::unexpected(os_read_error(path, e));
    }
    RegularFile file(fd, 0); // closes on the ways out below
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_read_error(path, errno));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(read_error(path, FileReadFailure::NotRegular, EISDIR, "is a directory"));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(read_error(path, FileReadFailure::NotRegular, 0, "is not a regular file"));
    // Reads of a regular file never block; the flag goes so that whoever gets the descriptor sees
    // ordinary blocking semantics.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RegularFile(file.release(), std::uint64_t(st.st_size));
}

FileResult<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes, Links links) {
    auto file = open_regular_file(path, links);
    if (!file) return std::unexpected(std::move(file.error()));
    const auto too_large = [&] {
        return read_error(path, FileReadFailure::TooLarge, 0, fmt::format("larger than {} bytes", max_bytes));
    };
    if (file->size() > max_bytes) return std::unexpected(too_large());
    std::string out;
    out.reserve(std::size_t(file->size()));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(file->fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_read_error(path, errno));
        }
        if (n == 0) break;
        if (out.size() + std::uint64_t(n) > max_bytes) return std::unexpected(too_large()); // it grew
        out.append(buf, std::size_t(n));
    }
    return out;
}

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
