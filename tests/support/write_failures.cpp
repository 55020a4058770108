#include "support/write_failures.h"

#include "common/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace test_support {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

} // namespace

// Mounts made from here on stay in this process (and its children).
void enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making the mounts private");
}

void mount_tmpfs(const fs::path& dir, std::uint64_t bytes) {
    fs::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) fail("mounting a tmpfs at " + dir.string());
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    common::fail_writes_past_file_size_limit();
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = rlim_t(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) fail("setrlimit(RLIMIT_FSIZE)");
}

FileSizeLimit::~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

bool can_mount_private_tmpfs() {
    static const bool can = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") == 0;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

void mount_private_tmpfs(const fs::path& dir, std::uint64_t bytes) {
    enter_private_mount_namespace();
    mount_tmpfs(dir, bytes);
}

void remount_read_only(const fs::path& dir) {
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        fail("remounting " + dir.string() + " read-only");
}

void make_read_only(const fs::path& dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("binding " + dir.string() + " to itself");
    if (::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        fail("remounting " + dir.string() + " read-only");
}

fs::path fill_file_system(const fs::path& dir) {
    const fs::path filler = dir / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("creating " + filler.string());
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    const int e = errno;
    ::close(fd);
    if (e != ENOSPC) {
        errno = e;
        fail("filling " + dir.string());
    }
    return filler;
}

} // namespace test_support
