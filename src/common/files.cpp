#include "common/files.h"

#include "common/debug_fmt.h"
#include "common/file_layer.h"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace common {

namespace {

// `verb`: what failed ("read", "open for writing").
FileReadError read_error(const fs::path& path, FileReadFailure kind, int os_error, std::string_view cause,
                         std::string_view verb = "read") {
    return {kind, os_error, fmt::format("Failed to {} {}: {}", verb, path.string(), cause)};
}

FileReadError os_read_error(const fs::path& path, int e, std::string_view verb = "read") {
    const auto kind = e == ENOENT || e == ENOTDIR ? FileReadFailure::NotFound : FileReadFailure::Os;
    return read_error(path, kind, e, std::strerror(e), verb);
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

namespace {

// Opens with O_NONBLOCK, so that a FIFO opens at once (or fails) instead of waiting for the other
// side, and answers the descriptor only when fstat shows a regular file, in ordinary blocking mode.
FileResult<RegularFile> open_checked(const fs::path& path, int flags, Links links, unsigned mode, std::string_view verb) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP && links == Links::Refuse)
            return std::unexpected(read_error(path, FileReadFailure::SymbolicLink, e, "is a symbolic link", verb));
        // A FIFO that nobody reads cannot be opened for writing without waiting.
        if (e == ENXIO)
            return std::unexpected(read_error(path, FileReadFailure::NotRegular, 0, "is not a regular file", verb));
        if (e == EISDIR) return std::unexpected(read_error(path, FileReadFailure::NotRegular, e, "is a directory", verb));
        return std::unexpected(os_read_error(path, e, verb));
    }
    RegularFile file(fd, 0); // closes on the ways out below
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_read_error(path, errno, verb));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(read_error(path, FileReadFailure::NotRegular, EISDIR, "is a directory", verb));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(read_error(path, FileReadFailure::NotRegular, 0, "is not a regular file", verb));
    // Reads and writes of a regular file never block; the flag goes so that whoever gets the
    // descriptor sees ordinary blocking semantics.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RegularFile(file.release(), std::uint64_t(st.st_size));
}

} // namespace

FileResult<RegularFile> open_regular_file(const fs::path& path, Links links) {
    return open_checked(path, O_RDONLY, links, 0, "read");
}

FileResult<RegularFile> open_regular_file_for_append(const fs::path& path, unsigned mode) {
    return open_checked(path, O_WRONLY | O_APPEND | O_CREAT, Links::Refuse, mode, "open for writing");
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
    auto bytes = read_to_end(fd, max_bytes);
    ::close(fd);
    if (!bytes) return err(fmt::format("Failed to read {}: {}", path.string(), bytes.error()));
    return bytes;
}

Result<std::string> read_to_end(int fd, std::uint64_t max_bytes) {
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(std::strerror(errno));
        }
        if (n == 0) break;
        if (out.size() + std::uint64_t(n) > max_bytes) return err(fmt::format("larger than {} bytes", max_bytes));
        out.append(buf, std::size_t(n));
    }
    return out;
}

void fail_writes_past_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    return write_file_atomic(*real_file_layer(), path, bytes, mode);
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

fs::path free_aside_path(const fs::path& path, std::string_view suffix, std::chrono::system_clock::time_point now) {
    fs::path base = path;
    base += fmt::format("{}-{:%Y%m%dT%H%M%SZ}", suffix, std::chrono::floor<std::chrono::seconds>(now));
    fs::path p = base;
    std::error_code ec;
    for (int n = 1; fs::exists(fs::symlink_status(p, ec)); ++n) {
        p = base;
        p += fmt::format(".{}", n);
    }
    return p;
}

Status remove_tree_nofollow(const fs::path& path) {
    std::error_code ec;
    // remove_all does not follow symbolic links: a link is removed, never its target.
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return err(fmt::format("Failed to remove {}: {}", path.string(), ec.message()));
    return {};
}

Status ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return err(fmt::format("Failed to create {}: {}", dir.string(), std::strerror(errno)));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return err(fmt::format("Failed to inspect {}: {}", dir.string(), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return err(fmt::format("{} is not a folder", dir.string()));
    if (st.st_uid != ::geteuid()) return err(fmt::format("{} belongs to another user", dir.string()));
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 07700) != 0)
        return err(fmt::format("Failed to make {} private: {}", dir.string(), std::strerror(errno)));
    return {};
}

Result<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home && fs::path(home).is_absolute()) return fs::path(home);
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(std::size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc == 0 && found && found->pw_dir && fs::path(found->pw_dir).is_absolute()) return fs::path(found->pw_dir);
    const std::string variable = !home ? std::string("HOME is not set")
                                 : !*home ? std::string("HOME is empty")
                                          : fmt::format("HOME ({}) is not an absolute path", escape_controls(home));
    return err(fmt::format("the home folder is unknown: {} and user {} has no home folder in the password database",
                           variable, uid));
}

Result<fs::path> xdg_data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
    auto home = home_dir();
    if (!home) return home;
    return *home / ".local" / "share";
}

} // namespace common
