#pragma once
// The model architectures the native speech library runs, as the library states them. A library
// that states nothing is taken to run every architecture.
#include "kestrune/native/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::native {

namespace detail {
struct Api;
}

struct SupportedArchitectures {
    // The architectures the library lists; none when it lists nothing (it runs every architecture).
    std::optional<std::vector<std::string>> listed;

    // Exact, case-sensitive comparison with the listed names.
    bool runs(std::string_view architecture) const;
};

// What the loaded library states (asked afresh on every call); the load error when the library
// cannot be loaded.
NativeResult<SupportedArchitectures> supported_architectures();

namespace detail {
// What a library with these functions states. At most kMaxListedArchitectures names are read.
SupportedArchitectures read_supported_architectures(const Api& api);
inline constexpr std::uint32_t kMaxListedArchitectures = 1024;
} // namespace detail

} // namespace kestrune::native
