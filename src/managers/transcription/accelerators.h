#pragma once
// The accelerator choices the settings page may offer, and the GPUs of the native speech library.
#include "kestrune/native/devices.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

struct GpuDeviceOption {
    std::uint32_t id = 0;          // the device's index in the library's list
    std::string name;              // the description, or the name when the description is empty
    std::uint64_t total_vram_mb = 0;
};

struct AvailableAccelerators {
    std::vector<std::string> transcribe; // "auto", "cpu", "gpu"
    std::vector<std::string> ort;        // the ONNX accelerators of this build: "cpu"
    std::vector<GpuDeviceOption> gpu_devices;
};

// The devices offered as GPUs, in the library's order.
std::vector<GpuDeviceOption> to_gpu_device_options(const std::vector<kestrune::native::BackendDevice>& devices);

// The GPU list, computed with `list` on first use and kept: later calls answer the same list even
// when devices come or go. Concurrent first calls list the devices once.
class GpuDeviceCache {
public:
    using Lister = std::function<std::vector<kestrune::native::BackendDevice>()>;
    explicit GpuDeviceCache(Lister list) : list_(std::move(list)) {}
    std::vector<GpuDeviceOption> get();

private:
    Lister list_;
    std::once_flag once_;
    std::vector<GpuDeviceOption> devices_;
};

// The process-wide cached list over the native library's devices.
std::vector<GpuDeviceOption> gpu_device_options();

// {transcribe: auto, cpu, gpu; ort: cpu; gpu_devices: the cached list}. Never fails; may wait on
// the native library the first time.
AvailableAccelerators build_available_accelerators();

} // namespace corvane
