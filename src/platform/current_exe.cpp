#include "platform/current_exe.h"

#include <fmt/core.h>

namespace corvane::platform {

common::Result<std::filesystem::path> current_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return common::err(ec.message());
    return p;
}

} // namespace corvane::platform
