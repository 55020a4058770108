#pragma once
// The test build of the native speech library (libtranscribe_testbuild.so) and its controls
// (transcribe/transcribe_test.h). use_native_testbuild() points the binding at it; call it before
// anything else touches the native library in the process.
#include "transcribe/transcribe_test.h"

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct NativeTestControls {
    void (*set_devices)(const transcribe_test_device*, int32_t);
    void (*set_version)(const char*);
    void (*set_architectures)(const char* const*, int32_t);
    void (*set_init_status)(transcribe_status);
    void (*emit_log)(uint32_t, const char*);
    int64_t (*call_count)(const char*);
    const char* (*last_run_params)();
    const char* (*last_stream_params)();
    void (*misreport_record_size)(uint32_t, uint32_t);
    void (*reset)();
};

std::filesystem::path native_testbuild_path();
std::filesystem::path native_shipped_path();

// Points the binding at the test build (once per process), starts its back ends and answers its
// controls, reset to normal.
const NativeTestControls& use_native_testbuild();

// A scripted model of the generated fixtures ("scripted_basic" -> .../native/scripted_basic.gguf).
std::filesystem::path native_fixture(const std::string& name);

} // namespace test_support
