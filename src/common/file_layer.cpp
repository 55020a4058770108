#include "common/file_layer.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace common {

namespace {

Status sys_error(int e) { return err(std::strerror(e)); }

} // namespace

bool is_out_of_space(std::string_view error) {
    for (const int e : {ENOSPC, EDQUOT, EFBIG})
        if (error == std::strerror(e)) return true;
    return false;
}

Result<std::uint64_t> FileLayer::free_space(const fs::path& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return err(std::strerror(errno));
    return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

Result<int> FileLayer::open(const fs::path& path, int flags, unsigned mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return err(std::strerror(errno));
    return fd;
}

FileResult<RegularFile> FileLayer::open_regular(const fs::path& path, Links links) { return open_regular_file(path, links); }

void FileLayer::close(int fd) { ::close(fd); }

Status FileLayer::write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_error(errno);
        }
        if (n == 0) return err("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status FileLayer::pwrite_all(int fd, std::string_view data, std::uint64_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_error(errno);
        }
        if (n == 0) return err("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Status FileLayer::truncate(int fd, std::uint64_t size) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return sys_error(errno);
    return {};
}

void FileLayer::start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status FileLayer::sync_data(int fd) {
    if (::fdatasync(fd) != 0) return sys_error(errno);
    return {};
}

Status FileLayer::sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sys_error(errno);
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) return sys_error(e);
    return {};
}

Status FileLayer::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return sys_error(errno);
    return {};
}

Status FileLayer::exchange(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return sys_error(errno);
    return {};
}

Status FileLayer::symlink(const fs::path& target, const fs::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) return sys_error(errno);
    return {};
}

std::shared_ptr<FileLayer> real_file_layer() {
    static const auto layer = std::make_shared<FileLayer>();
    return layer;
}

Result<LayerFd> open_file(FileLayer& layer, const fs::path& path, int flags, unsigned mode) {
    auto fd = layer.open(path, flags, mode);
    if (!fd) return std::unexpected(fd.error());
    return LayerFd(layer, *fd);
}

namespace {

// The temporary file beside `path` that write_file_durably writes first: ".<name>.<8 hex digits>.tmp".
fs::path temporary_path(const fs::path& dir, const fs::path& path) {
    std::random_device rd;
    return dir / fmt::format(".{}.{:08x}.tmp", path.filename().string(), rd());
}

bool is_temporary_name_of(std::string_view name, std::string_view target) {
    const std::string head = fmt::format(".{}.", target);
    if (!name.starts_with(head) || !name.ends_with(".tmp")) return false;
    const std::string_view digits = name.substr(head.size(), name.size() - head.size() - 4);
    return digits.size() == 8 && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the writer's lock of a temporary file just made: held until the file has its name (or is
// gone), it tells a clean-up at start that the file is being written. False when a clean-up removed
// the file before the lock was taken (the writer makes another).
bool hold_temporary(int fd, const fs::path& tmp) {
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return true; // a file system without locks: nothing removes what it cannot lock
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 && same_file(held, named);
}

// Opens a new temporary file beside `path` and takes its writer's lock.
Result<LayerFd> open_temporary(FileLayer& layer, const fs::path& dir, const fs::path& path, unsigned mode, fs::path& tmp) {
    for (int attempt = 0;; ++attempt) {
        tmp = temporary_path(dir, path);
        auto fd = open_file(layer, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (!fd) return fd;
        if (hold_temporary(fd->get(), tmp)) return fd;
        if (attempt == 3) return err("the temporary file was removed while it was being made");
    }
}

} // namespace

Status write_file_durably(FileLayer& layer, const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path tmp;
    auto fd = open_temporary(layer, dir, path, mode, tmp);
    if (!fd) return std::unexpected(fd.error());
    ::fchmod(fd->get(), mode); // whatever the umask
    auto written = layer.write_all(fd->get(), bytes);
    if (written) written = layer.sync_data(fd->get());
    if (written) written = layer.rename(tmp, path);
    if (!written) ::unlink(tmp.c_str());
    fd->reset(); // the lock goes once the file has its name or is gone
    if (!written) return written;
    return layer.sync_dir(dir);
}

Status write_file_atomic(FileLayer& layer, const fs::path& path, std::string_view bytes, unsigned mode) {
    if (auto written = write_file_durably(layer, path, bytes, mode); !written)
        return err(fmt::format("Failed to write {}: {}", path.string(), written.error()));
    return {};
}

std::vector<fs::path> remove_abandoned_temporary_files(const fs::path& path) {
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string target = path.filename().string();
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path candidate = it->path();
        if (!is_temporary_name_of(candidate.filename().string(), target)) continue;
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        // A writer holds its file's lock until the file has its name: a file nobody holds was left
        // behind. The name must still be the file that was locked when it goes.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(candidate.c_str(), &named) == 0 && same_file(opened, named) && ::unlink(candidate.c_str()) == 0)
            removed.push_back(candidate);
        ::close(fd);
    }
    return removed;
}

Status sync_tree(FileLayer& layer, const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return err(ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return err(ec.message());
        auto st = it->symlink_status(ec);
        if (ec) return err(ec.message());
        if (!fs::is_regular_file(st)) {
            if (fs::is_directory(st))
                if (auto r = layer.sync_dir(it->path()); !r) return r;
            continue;
        }
        auto fd = open_file(layer, it->path(), O_RDONLY | O_NOFOLLOW);
        if (!fd) return std::unexpected(fd.error());
        if (auto r = layer.sync_data(fd->get()); !r) return r;
    }
    return layer.sync_dir(root);
}

} // namespace common
