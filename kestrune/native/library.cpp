#include "kestrune/native/library.h"

#include "kestrune/native/api.h"

#include "common/log.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

namespace kestrune::native {
namespace {

struct Loaded {
    detail::Api api;
    std::optional<std::string> error;
};

std::mutex g_mu;
std::optional<std::filesystem::path> g_path;
bool g_opened = false;

Loaded open_library(const std::filesystem::path& path) {
    Loaded out;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        out.error = fmt::format("cannot load the native speech library {}: {}", path.string(), why ? why : "unknown");
        return out;
    }
#define KESTRUNE_NATIVE_RESOLVE(name, type, symbol)                                                        \
    if (!out.error) {                                                                                      \
        void* sym = ::dlsym(handle, symbol);                                                               \
        if (!sym) out.error = fmt::format("the native speech library {} lacks {}", path.string(), symbol); \
        else out.api.name = reinterpret_cast<decltype(out.api.name)>(sym);                                              \
    }
    KESTRUNE_NATIVE_FUNCTIONS(KESTRUNE_NATIVE_RESOLVE)
#undef KESTRUNE_NATIVE_RESOLVE
#define KESTRUNE_NATIVE_RESOLVE_OPTIONAL(name, type, symbol) \
    out.api.name = reinterpret_cast<decltype(out.api.name)>(::dlsym(handle, symbol));
    KESTRUNE_NATIVE_OPTIONAL_FUNCTIONS(KESTRUNE_NATIVE_RESOLVE_OPTIONAL)
#undef KESTRUNE_NATIVE_RESOLVE_OPTIONAL
    // The library stays loaded for the life of the process: models and log callbacks may outlive
    // any scope that could close it.
    return out;
}

const Loaded& loaded() {
    static const Loaded once = [] {
        std::filesystem::path path;
        {
            std::lock_guard lock(g_mu);
            g_opened = true;
            path = g_path ? *g_path : default_library_path();
        }
        Loaded l = open_library(path);
        if (l.error) common::log::warn(kLogTarget, "{}", *l.error);
        else common::log::debug(kLogTarget, "loaded the native speech library {}", path.string());
        return l;
    }();
    return once;
}

} // namespace

std::filesystem::path default_library_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "libtranscribe.so";
    return exe.parent_path() / "libtranscribe.so";
}

bool set_library_path(std::filesystem::path path) {
    std::lock_guard lock(g_mu);
    if (g_opened) return false;
    g_path = std::move(path);
    return true;
}

std::optional<std::string> library_error() { return loaded().error; }

namespace detail {

const Api* api() {
    const Loaded& l = loaded();
    return l.error ? nullptr : &l.api;
}

} // namespace detail
} // namespace kestrune::native
