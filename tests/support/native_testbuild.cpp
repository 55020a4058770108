#include "support/native_testbuild.h"

#include "support/paths.h"

#include "kestrune/native/devices.h"
#include "kestrune/native/library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace test_support {
namespace {

template <class F>
F resolve(void* handle, const char* name) {
    void* sym = ::dlsym(handle, name);
    if (!sym) throw std::runtime_error(std::string("the test build lacks ") + name);
    return reinterpret_cast<F>(sym);
}

NativeTestControls load_controls() {
    auto path = native_testbuild_path();
    kestrune::native::set_library_path(path);
    if (auto e = kestrune::native::library_error()) throw std::runtime_error(*e);
    // The binding opened the library already; this only takes another reference to it.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) throw std::runtime_error("the test build is not the loaded native library");
    NativeTestControls c{};
    c.set_devices = resolve<decltype(c.set_devices)>(h, "transcribe_test_set_devices");
    c.set_version = resolve<decltype(c.set_version)>(h, "transcribe_test_set_version");
    c.set_architectures = resolve<decltype(c.set_architectures)>(h, "transcribe_test_set_architectures");
    c.set_init_status = resolve<decltype(c.set_init_status)>(h, "transcribe_test_set_init_status");
    c.emit_log = resolve<decltype(c.emit_log)>(h, "transcribe_test_emit_log");
    c.call_count = resolve<decltype(c.call_count)>(h, "transcribe_test_call_count");
    c.last_run_params = resolve<decltype(c.last_run_params)>(h, "transcribe_test_last_run_params");
    c.last_stream_params = resolve<decltype(c.last_stream_params)>(h, "transcribe_test_last_stream_params");
    c.misreport_record_size = resolve<decltype(c.misreport_record_size)>(h, "transcribe_test_misreport_record_size");
    c.reset = resolve<decltype(c.reset)>(h, "transcribe_test_reset");
    return c;
}

} // namespace

std::filesystem::path native_testbuild_path() { return binary_dir() / "libtranscribe_testbuild.so"; }

std::filesystem::path native_shipped_path() { return binary_dir() / "libtranscribe.so"; }

const NativeTestControls& use_native_testbuild() {
    static const NativeTestControls controls = load_controls();
    controls.reset();
    if (auto started = kestrune::native::init_backends_default(); !started)
        throw std::runtime_error(started.error().text());
    return controls;
}

std::filesystem::path native_fixture(const std::string& name) { return fixtures_dir() / "native" / (name + ".gguf"); }

} // namespace test_support
