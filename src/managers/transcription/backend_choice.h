#pragma once
// Which back end and device of the native speech library a model load asks for: from the
// accelerator settings, or from a device index given on the command line.
#include "common/result.h"
#include "kestrune/native/devices.h"
#include "settings/settings.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace corvane {

enum class NativeBackendKind { Auto, Cpu, CpuAccel, Metal, Vulkan, Cuda };

// "Auto", "Cpu", "CpuAccel", "Metal", "Vulkan", "Cuda".
std::string_view native_backend_kind_name(NativeBackendKind kind);
// The kind's code in the library's load parameters: Auto 0, Cpu 1, Metal 2, Vulkan 3, CpuAccel 4, Cuda 5.
std::uint32_t native_backend_code(NativeBackendKind kind);

struct NativeBackendChoice {
    NativeBackendKind kind = NativeBackendKind::Auto;
    std::uint32_t device_index = 0;
};

// auto -> Auto, cpu -> Cpu, gpu -> Cuda when available, else Vulkan when available, else Auto with
// a warning. `available` answers transcribe_backend_available for a native code.
NativeBackendKind requested_backend_kind(TranscribeAcceleratorSetting setting,
                                         const std::function<bool(std::uint32_t)>& available);

// The stored GPU index when the setting is gpu, the index is above 0 and names a device that is
// neither "accel" nor "cpu"; otherwise 0 (with a warning when a stored index no longer fits).
std::uint32_t validated_gpu_device(TranscribeAcceleratorSetting setting, std::int32_t stored,
                                   const std::vector<kestrune::native::BackendDevice>& devices);

// The device with this index and the back end its kind names ("cpu" asks for device 0).
// Errors: "No compute device with index {} (see --list-devices)",
// "Device index {} has kind '{}', which cannot host a model".
common::Result<NativeBackendChoice> resolve_device_index(std::uint64_t index,
                                                         const std::vector<kestrune::native::BackendDevice>& devices);

} // namespace corvane
