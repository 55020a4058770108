#include "shell/backends/gtk_module.h"

#include <fmt/core.h>

#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace corvane::shell {
namespace {

constexpr const char* kModuleName = "libvemtra_gtk.so";
constexpr const char* kEntry = "vemtra_create_gtk_backend";

using CreateFn = Backend* (*)();

} // namespace

common::Result<std::unique_ptr<Backend>> load_gtk_backend() {
    // The module stays loaded for the rest of the process: windows and callbacks live in it.
    static std::mutex mu;
    static CreateFn create = nullptr;
    std::lock_guard lock(mu);
    if (!create) {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return common::err(fmt::format("cannot find the program's folder: {}", ec.message()));
        std::string errors;
        void* handle = nullptr;
        for (const auto& dir : {exe.parent_path(), exe.parent_path().parent_path()}) {
            const std::filesystem::path candidate = dir / kModuleName;
            if (!std::filesystem::exists(candidate, ec)) continue;
            handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle) break;
            const char* e = ::dlerror();
            errors = e ? e : candidate.string();
        }
        if (!handle)
            return common::err(fmt::format("cannot load the desktop back end {}: {}", kModuleName,
                                           errors.empty() ? "not found beside the program" : errors));
        create = reinterpret_cast<CreateFn>(::dlsym(handle, kEntry));
        if (!create) return common::err(fmt::format("cannot load the desktop back end: {} has no {}", kModuleName, kEntry));
    }
    return std::unique_ptr<Backend>(create());
}

void show_fatal_error_without_app(const std::string& title, const std::string& message) {
    if (auto backend = load_gtk_backend()) (*backend)->show_fatal_error(title, message);
}

} // namespace corvane::shell
