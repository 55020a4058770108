#pragma once
// The file operations whose order decides what a crash leaves behind: writes, data syncs, renames,
// links and folder syncs. Downloads go through one FileLayer so that a test can see (and break)
// the order in which their data becomes durable and visible. The base class is the real thing;
// a test derives from it, records each call and passes it on.
//
// Errors are the system's own text ("No space left on device").
#include "common/files.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace common {

class FileLayer {
public:
    virtual ~FileLayer() = default;

    // open(2) with O_CLOEXEC added.
    virtual Result<int> open(const std::filesystem::path& path, int flags, unsigned mode = 0644);
    // A regular file for reading, as common::open_regular_file (never blocks on a FIFO).
    virtual FileResult<RegularFile> open_regular(const std::filesystem::path& path, Links links);
    virtual void close(int fd);
    // The whole buffer at the file position; a write interrupted by a signal is repeated, a write
    // that takes nothing fails with "failed to write whole buffer".
    virtual Status write_all(int fd, std::string_view data);
    // The whole buffer at `offset`, as write_all.
    virtual Status pwrite_all(int fd, std::string_view data, std::uint64_t offset);
    virtual Status truncate(int fd, std::uint64_t size);
    // Starts writing the range to the disk without waiting (sync_file_range), so that a later
    // sync_data has little left to wait for. Promises nothing by itself.
    virtual void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
    // fdatasync(2): the data (and the length) are on the disk when it returns.
    virtual Status sync_data(int fd);
    // fsync(2) of a folder: renames and new entries in it are on the disk.
    virtual Status sync_dir(const std::filesystem::path& dir);
    // rename(2): replaces a file, or an empty folder.
    virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Swaps two existing paths in one step (renameat2 RENAME_EXCHANGE).
    virtual Status exchange(const std::filesystem::path& a, const std::filesystem::path& b);
    // A symbolic link at `link` whose content is `target`; fails when `link` exists.
    virtual Status symlink(const std::filesystem::path& target, const std::filesystem::path& link);
    // The bytes an unprivileged writer may still put in the file system of `dir` (statvfs).
    virtual Result<std::uint64_t> free_space(const std::filesystem::path& dir);
};

// Whether a write failed for want of room: a full disk, a full quota or the file-size limit.
bool is_out_of_space(std::string_view error);

// The process's real file layer.
std::shared_ptr<FileLayer> real_file_layer();

// A file descriptor closed through its layer when the holder goes away.
class LayerFd {
public:
    LayerFd() = default;
    LayerFd(FileLayer& layer, int fd) : layer_(&layer), fd_(fd) {}
    ~LayerFd() { reset(); }
    LayerFd(LayerFd&& o) noexcept : layer_(o.layer_), fd_(o.fd_) { o.fd_ = -1; }
    LayerFd& operator=(LayerFd&& o) noexcept {
        if (this != &o) {
            reset();
            layer_ = o.layer_;
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    LayerFd(const LayerFd&) = delete;
    LayerFd& operator=(const LayerFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) layer_->close(fd_);
        fd_ = -1;
    }

private:
    FileLayer* layer_ = nullptr;
    int fd_ = -1;
};

// Opens `path` through the layer.
Result<LayerFd> open_file(FileLayer& layer, const std::filesystem::path& path, int flags, unsigned mode = 0644);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over `path` and syncs the folder:
// `path` holds either its old content or all of `bytes`, also after a crash. The file gets `mode`.
Status write_file_durably(FileLayer& layer, const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode = 0644);
// The same, with the error naming the file: "Failed to write {path}: {cause}".
Status write_file_atomic(FileLayer& layer, const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Removes the temporary files that writes of `path` (write_file_durably) left beside it when a
// crash, a kill or a power cut stopped them. A temporary file that a writer holds now, in this
// process or another, stays: the writer keeps a lock on it until it has its name. The files removed.
std::vector<std::filesystem::path> remove_abandoned_temporary_files(const std::filesystem::path& path);

// Syncs every plain file and folder below `root` (and `root` itself); links are not followed.
Status sync_tree(FileLayer& layer, const std::filesystem::path& root);

} // namespace common
