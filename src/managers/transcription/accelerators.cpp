#include "managers/transcription/accelerators.h"

namespace corvane {

std::vector<GpuDeviceOption> to_gpu_device_options(const std::vector<kestrune::native::BackendDevice>& devices) {
    std::vector<GpuDeviceOption> out;
    for (const auto& d : devices) {
        if (!d.offered_as_gpu()) continue;
        out.push_back({d.index.value_or(0), d.display_name(), d.memory_mib()});
    }
    return out;
}

std::vector<GpuDeviceOption> GpuDeviceCache::get() {
    std::call_once(once_, [this] { devices_ = to_gpu_device_options(list_()); });
    return devices_;
}

std::vector<GpuDeviceOption> gpu_device_options() {
    static GpuDeviceCache cache([] { return kestrune::native::list_backend_devices(); });
    return cache.get();
}

AvailableAccelerators build_available_accelerators() {
    return {{"auto", "cpu", "gpu"}, {"cpu"}, gpu_device_options()};
}

} // namespace corvane
