#pragma once
// The library's compute back ends and devices.
#include "kestrune/native/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::native {

struct BackendDevice {
    std::optional<std::uint32_t> index; // position in the library's list (present for listed devices)
    std::string name;
    std::string description;
    std::string kind_name; // "cpu", "accel", "cuda", ...
    std::optional<std::string> extra; // absent when the library gives null or ""
    std::uint64_t memory_total = 0;   // bytes
    std::uint64_t memory_other = 0;
    std::uint8_t kind = 0; // the library's value when below 4, else 4

    // The description, or the name when the description is empty.
    std::string display_name() const;
    // memory_total in MiB (shifted right by 20).
    std::uint64_t memory_mib() const;
    // A device whose kind_name is "cpu" or "accel" is not offered as a GPU.
    bool offered_as_gpu() const;
};

// Starts the library's default back ends; errors carry the context "init_backends_default".
NativeResult<void> init_backends_default();

// The library's devices in its order; a device whose record the library refuses is skipped. Never
// fails (an unusable library lists nothing).
std::vector<BackendDevice> list_backend_devices();

// Whether the library has the back end of this kind.
bool backend_available(std::uint32_t backend_kind);

} // namespace kestrune::native
