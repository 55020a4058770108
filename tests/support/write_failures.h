#pragma once
// Writes that fail the way they fail on a user's machine: a file-size limit, a full disk, a
// read-only folder. Tests run as root, whom folder modes do not stop, so the disk and the folder are
// real file systems: a small tmpfs mounted in a mount namespace of the calling process's own (a
// death test's child), which goes away with that process.
#include <cstdint>
#include <filesystem>
#include <sys/resource.h>

namespace test_support {

// The process's file-size limit (RLIMIT_FSIZE) lowered to `bytes` for the life of the object, with
// the program's own handling of it (a write past it fails with EFBIG, "File too large"). Every
// regular file the process writes meanwhile is under it; keep the object's life short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
};

// Whether this process may mount a file system in a mount namespace of its own (asked once, in a
// child process).
bool can_mount_private_tmpfs();
// In the calling process only: a fresh tmpfs of `bytes` bytes at `dir` (created when missing).
// Throws std::runtime_error when it cannot. The process must not have started threads yet.
void mount_private_tmpfs(const std::filesystem::path& dir, std::uint64_t bytes);
// The same in two steps, for a process that starts threads in between: the calling process gets a
// mount namespace of its own (before it starts any thread), then a tmpfs at `dir` in it. Both throw
// std::runtime_error when they cannot.
void enter_private_mount_namespace();
void mount_tmpfs(const std::filesystem::path& dir, std::uint64_t bytes);
// The tmpfs at `dir` (made by mount_private_tmpfs) becomes read-only. Throws when it cannot.
void remount_read_only(const std::filesystem::path& dir);
// In the mount namespace the process entered (enter_private_mount_namespace): the folder `dir` of
// the real disk, with what it holds, becomes read-only (a read-only bind mount of it over itself).
// Throws when it cannot.
void make_read_only(const std::filesystem::path& dir);
// Writes a file into `dir` until the file system is full. Answers the file.
std::filesystem::path fill_file_system(const std::filesystem::path& dir);

} // namespace test_support
