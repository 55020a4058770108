#include "kestrune/native/architectures.h"

#include "kestrune/native/api.h"
#include "kestrune/native/library.h"
#include "kestrune/native/records.h"

#include <algorithm>

namespace kestrune::native {

bool SupportedArchitectures::runs(std::string_view architecture) const {
    if (!listed) return true;
    return std::find(listed->begin(), listed->end(), architecture) != listed->end();
}

NativeResult<SupportedArchitectures> supported_architectures() {
    const detail::Api* api = detail::api();
    if (!api) return std::unexpected(make_error(NativeErrorKind::Other, library_error().value_or("")));
    return detail::read_supported_architectures(*api);
}

namespace detail {

SupportedArchitectures read_supported_architectures(const Api& api) {
    SupportedArchitectures out;
    if (!api.supported_architecture) return out;
    out.listed.emplace();
    for (std::uint32_t i = 0; i < kMaxListedArchitectures; ++i) {
        const char* name = api.supported_architecture(i);
        if (!name) break;
        out.listed->push_back(native_string_to_owned(name));
    }
    return out;
}

} // namespace detail
} // namespace kestrune::native
