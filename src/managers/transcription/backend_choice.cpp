#include "managers/transcription/backend_choice.h"

#include "common/log.h"

#include <fmt/core.h>

namespace corvane {

std::string_view native_backend_kind_name(NativeBackendKind kind) {
    switch (kind) {
    case NativeBackendKind::Auto: return "Auto";
    case NativeBackendKind::Cpu: return "Cpu";
    case NativeBackendKind::CpuAccel: return "CpuAccel";
    case NativeBackendKind::Metal: return "Metal";
    case NativeBackendKind::Vulkan: return "Vulkan";
    case NativeBackendKind::Cuda: return "Cuda";
    }
    return "Auto";
}

std::uint32_t native_backend_code(NativeBackendKind kind) {
    switch (kind) {
    case NativeBackendKind::Auto: return 0;
    case NativeBackendKind::Cpu: return 1;
    case NativeBackendKind::Metal: return 2;
    case NativeBackendKind::Vulkan: return 3;
    case NativeBackendKind::CpuAccel: return 4;
    case NativeBackendKind::Cuda: return 5;
    }
    return 0;
}

NativeBackendKind requested_backend_kind(TranscribeAcceleratorSetting setting,
                                         const std::function<bool(std::uint32_t)>& available) {
    switch (setting) {
    case TranscribeAcceleratorSetting::Auto: return NativeBackendKind::Auto;
    case TranscribeAcceleratorSetting::Cpu: return NativeBackendKind::Cpu;
    case TranscribeAcceleratorSetting::Gpu: break;
    }
    if (available(native_backend_code(NativeBackendKind::Cuda))) return NativeBackendKind::Cuda;
    if (available(native_backend_code(NativeBackendKind::Vulkan))) return NativeBackendKind::Vulkan;
    common::log::warn(kLogTarget, "No GPU backend available for transcribe.cpp; falling back to Auto");
    return NativeBackendKind::Auto;
}

std::uint32_t validated_gpu_device(TranscribeAcceleratorSetting setting, std::int32_t stored,
                                   const std::vector<kestrune::native::BackendDevice>& devices) {
    if (setting != TranscribeAcceleratorSetting::Gpu || stored <= 0) return 0;
    for (const auto& d : devices)
        if (d.index && *d.index == std::uint32_t(stored) && d.kind_name != "accel" && d.kind_name != "cpu")
            return std::uint32_t(stored);
    common::log::warn(kLogTarget, "Stored transcribe GPU device index {} is no longer available; using auto", stored);
    return 0;
}

common::Result<NativeBackendChoice> resolve_device_index(std::uint64_t index,
                                                         const std::vector<kestrune::native::BackendDevice>& devices) {
    for (const auto& d : devices) {
        if (!d.index || *d.index != index) continue;
        const auto i = std::uint32_t(index);
        if (d.kind_name == "cpu") return NativeBackendChoice{NativeBackendKind::Cpu, 0};
        if (d.kind_name == "cuda") return NativeBackendChoice{NativeBackendKind::Cuda, i};
        if (d.kind_name == "metal") return NativeBackendChoice{NativeBackendKind::Metal, i};
        if (d.kind_name == "vulkan") return NativeBackendChoice{NativeBackendKind::Vulkan, i};
        return common::err(fmt::format("Device index {} has kind '{}', which cannot host a model", index, d.kind_name));
    }
    return common::err(fmt::format("No compute device with index {} (see --list-devices)", index));
}

} // namespace corvane
