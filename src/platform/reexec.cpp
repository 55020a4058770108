#include "platform/reexec.h"

#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

// Marks every open descriptor above standard error close-on-exec: the sockets, files and pipes of
// the running program (the single-instance socket among them) must not live on in the new one.
void close_descriptors_on_exec() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        int fd = -1;
        const std::string_view name(entry->d_name);
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (ec != std::errc() || end != name.data() + name.size() || fd < 3) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

} // namespace

common::Status exec_replacing(const std::filesystem::path& exe, const std::vector<std::string>& argv) {
    if (argv.empty()) return common::err("cannot start a program without arguments");
    std::vector<std::string> copies(argv);
    std::vector<char*> cargv;
    for (auto& a : copies) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    close_descriptors_on_exec();
    ::execv(exe.c_str(), cargv.data());
    return common::err(fmt::format("failed to start {}: {}", exe.string(), std::strerror(errno)));
}

} // namespace corvane::platform
