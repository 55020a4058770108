#include "kestrune/native/devices.h"

#include "kestrune/native/api.h"
#include "kestrune/native/library.h"
#include "kestrune/native/records.h"

#include "common/log.h"

namespace kestrune::native {
namespace {

// Backend device record (64 bytes).
constexpr std::size_t kDeviceSize = 64;
constexpr std::size_t kDeviceName = 8, kDeviceDescription = 16, kDeviceKindName = 24, kDeviceExtra = 32,
                      kDeviceMemoryTotal = 40, kDeviceMemoryOther = 48, kDeviceKind = 56;

} // namespace

std::string BackendDevice::display_name() const { return description.empty() ? name : description; }

std::uint64_t BackendDevice::memory_mib() const { return memory_total >> 20; }

bool BackendDevice::offered_as_gpu() const { return kind_name != "cpu" && kind_name != "accel"; }

NativeResult<void> init_backends_default() {
    const detail::Api* a = detail::api();
    if (!a) return std::unexpected(make_error(NativeErrorKind::Other, library_error().value_or("")));
    std::uint32_t status = a->init_backends_default();
    if (status != 0) return std::unexpected(native_status_to_error(status, "init_backends_default"));
    return {};
}

std::vector<BackendDevice> list_backend_devices() {
    std::vector<BackendDevice> out;
    const detail::Api* a = detail::api();
    if (!a) return out;
    std::int32_t count = a->backend_device_count();
    if (count < 1) return out;
    out.reserve(std::size_t(count));
    count = a->backend_device_count();
    for (std::int32_t i = 0; i < count; ++i) {
        detail::Record rec("backend device", kDeviceSize, a->backend_device_init);
        if (auto e = rec.check_size({})) {
            common::log::warn(kLogTarget, "skipping device {}: {}", i, e->text());
            continue;
        }
        if (a->get_backend_device(std::uint32_t(i), rec.data()) != 0) continue;
        BackendDevice d;
        d.index = std::uint32_t(i);
        d.name = rec.str(kDeviceName);
        d.description = rec.str(kDeviceDescription);
        d.kind_name = rec.str(kDeviceKindName);
        d.extra = rec.opt_str(kDeviceExtra);
        d.memory_total = rec.get<std::uint64_t>(kDeviceMemoryTotal);
        d.memory_other = rec.get<std::uint64_t>(kDeviceMemoryOther);
        std::uint32_t kind = rec.get<std::uint32_t>(kDeviceKind);
        d.kind = std::uint8_t(kind < 4 ? kind : 4);
        out.push_back(std::move(d));
    }
    return out;
}

bool backend_available(std::uint32_t backend_kind) {
    const detail::Api* a = detail::api();
    return a && a->backend_available(backend_kind);
}

} // namespace kestrune::native
