#pragma once
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// ---- Reading from folders that anyone may fill --------------------------------------------------
// The data folder, the models folder and the model hub's cache hold files that a user, another
// program or an interrupted download may have replaced by anything. Every read there goes through
// open_regular_file or read_regular_file, so that
//   - a FIFO or device never blocks the reader: the file is opened non-blocking, and fstat on the
//     descriptor must show a regular file (what is read is what was checked);
//   - a symbolic link is refused where none is expected (Links::Refuse opens with O_NOFOLLOW);
//   - a huge or endless file never fills memory: reading stops at a size cap and fails.

enum class Links {
    Refuse, // the path itself must not be a symbolic link (links in its folders are followed)
    Follow, // a link is followed; its target must be a regular file
};

enum class FileReadFailure {
    NotFound,     // no such file (or a folder on the way is missing)
    SymbolicLink, // a link with Links::Refuse
    NotRegular,   // a folder, FIFO, socket or device
    TooLarge,     // more bytes than the cap
    Os,           // any other failure of open, fstat or read
};

struct FileReadError {
    FileReadFailure kind = FileReadFailure::Os;
    int os_error = 0; // errno of the failure; EISDIR for a folder; 0 for other non-regular files and TooLarge
    std::string text; // "Failed to read {path}: {cause}" ("Failed to open for writing ..." when appending)
};

template <class T>
using FileResult = std::expected<T, FileReadError>;

// Cap of one-line files: markers and hub refs.
inline constexpr std::uint64_t kSmallFileCap = 4096;

// An open descriptor of a regular file, closed on destruction.
class RegularFile {
public:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
    RegularFile& operator=(RegularFile&& o) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; } // when opened
    // Hands the descriptor over (the caller closes it).
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Opens a regular file for reading (blocking reads from here on).
FileResult<RegularFile> open_regular_file(const std::filesystem::path& path, Links links);
// Opens a regular file for appending, created with `mode` when missing; never through a link, never
// a FIFO or device (a FIFO without a reader, which cannot be opened for writing without waiting, is
// NotRegular too). The size is the file's length when opened.
FileResult<RegularFile> open_regular_file_for_append(const std::filesystem::path& path, unsigned mode = 0600);
// The whole content of a regular file of at most max_bytes bytes.
FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, Links links);

// Whole-file read; the error names the path. For files of the program's own folders use
// read_regular_file.
Result<std::string> read_file(const std::filesystem::path& path);
// Reads at most max_bytes; a larger file is an error naming the limit.
Result<std::string> read_file_limited(const std::filesystem::path& path, std::uint64_t max_bytes);
// Reads an open descriptor to its end, at most max_bytes ("larger than {} bytes" past it); the
// error is the cause alone.
Result<std::string> read_to_end(int fd, std::uint64_t max_bytes);

// A write past the process's file-size limit (RLIMIT_FSIZE) fails with EFBIG ("File too large") like
// any other failed write, instead of ending the process with SIGXFSZ and leaving its temporary files
// behind. The program calls this first thing at start.
void fail_writes_past_file_size_limit();

// Writes a temporary file beside the target, syncs it, renames it over the target and syncs the
// folder (write_file_durably on the real disk). The file gets `mode` (0600 for secrets and
// settings); the error names the file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// True when `name` is one plain path component: not empty, not "." or "..", no '/', no NUL.
bool is_plain_component(std::string_view name);
// True when `path`, after resolution of "." and ".." and existing links, lies inside `folder`.
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// A name beside `path` that nothing has yet, for keeping aside what stood at `path`:
// "<path><suffix>-<UTC time as 20240506T070809Z>", with ".1", ".2", ... added when taken.
std::filesystem::path free_aside_path(const std::filesystem::path& path, std::string_view suffix,
                                      std::chrono::system_clock::time_point now);

// Removes a file or a tree without following symbolic links out of it. Missing is not an error.
Status remove_tree_nofollow(const std::filesystem::path& path);

// Makes a folder only its user may enter: created (with missing parents, which get the usual
// modes) with mode 0700; an existing folder of the user's own loses every right of others. An error
// when it cannot be made, or when what stands there is no folder or belongs to another user.
Status ensure_private_dir(const std::filesystem::path& dir);

// The user's home folder: $HOME when it holds an absolute path, else the password database's entry
// for the user. An error when neither knows it (never a shared folder in its place).
Result<std::filesystem::path> home_dir();
// The user's data home: $XDG_DATA_HOME when absolute, else <home>/.local/share.
Result<std::filesystem::path> xdg_data_home();

} // namespace common
