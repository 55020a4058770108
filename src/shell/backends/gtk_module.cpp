#include "shell/backends/gtk_module.h"

#include <fmt/core.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace corvane::shell {
namespace {

constexpr const char* kModuleName = "libvemtra_gtk.so";
constexpr const char* kEntry = "vemtra_create_gtk_backend";

using CreateFn = Backend* (*)();

// The file the dynamic loader reads the libraries it preloads into every program from.
constexpr const char* kSystemPreloadList = "/etc/ld.so.preload";

// Whether a library interposes on every library of this program: one preloaded (LD_PRELOAD or the
// system's preload list: an allocator, a tracer) or a sanitizer's runtime.
bool interposers_present() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    const char* preload = std::getenv("LD_PRELOAD");
    std::error_code ec;
    return (preload && *preload) || std::filesystem::exists(kSystemPreloadList, ec);
#endif
}

// How the module is opened. Its libraries (GTK, WebKitGTK and the hundred more they bring, with
// some 130,000 symbol references) look their symbols up among themselves first (RTLD_DEEPBIND):
// otherwise every look-up first walks the program and each of its own 80-odd libraries, where
// those symbols are not, and opening the module took nearly half of the start before the main
// window's page is asked for. What the module takes from the program is still found, after its
// own libraries; the module and the program share no writable object (a test checks), so no
// object has one copy for the module and another for the program. The libraries bind a function
// at its first call (RTLD_LAZY), as in any program started by exec; the module itself is linked
// to bind at load, so a symbol of the program it lacks still fails the load here.
// With an interposer present the module is opened as any library: a deep-bound library would
// bypass it (memory of one allocator freed by another).
int module_open_flags() {
    return interposers_present() ? RTLD_NOW | RTLD_LOCAL : RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
}

constexpr const char* kDrmDevices = "/dev/dri";

// Without a GPU, OpenGL is Mesa's software renderer: WebKit's GPU painting then compiles (in LLVM)
// and runs the shaders of every page on the CPU, which cost the main window's first picture about
// half a second and the web process some 40 MB. There pages are painted by WebKit's CPU rasterizer
// instead; their layers are still composited as before. Set before the module's libraries load and
// before any web process is started, which takes the program's environment.
void paint_pages_on_the_cpu_without_a_gpu() {
    if (auto value = cpu_painting_value(kDrmDevices, std::getenv(kCpuPaintingVariable)))
        ::setenv(kCpuPaintingVariable, value->c_str(), 0);
}

} // namespace

std::optional<std::string> cpu_painting_value(const std::filesystem::path& devices, const char* current) {
    if (current) return std::nullopt;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return std::nullopt;
    return "1";
}

common::Result<std::unique_ptr<Backend>> load_gtk_backend() {
    // The module stays loaded for the rest of the process: windows and callbacks live in it.
    static std::mutex mu;
    static CreateFn create = nullptr;
    std::lock_guard lock(mu);
    if (!create) {
        paint_pages_on_the_cpu_without_a_gpu();
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return common::err(fmt::format("cannot find the program's folder: {}", ec.message()));
        std::string errors;
        void* handle = nullptr;
        for (const auto& dir : {exe.parent_path(), exe.parent_path().parent_path()}) {
            const std::filesystem::path candidate = dir / kModuleName;
            if (!std::filesystem::exists(candidate, ec)) continue;
            handle = ::dlopen(candidate.c_str(), module_open_flags());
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
