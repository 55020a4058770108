#include "kestrune/native/version.h"

#include "kestrune/native/api.h"
#include "kestrune/native/library.h"
#include "kestrune/native/records.h"

#include "common/log.h"

#include <fmt/core.h>

namespace kestrune::native {

std::string_view version_base(std::string_view version) {
    std::size_t n = 0;
    while (n < version.size() && ((version[n] >= '0' && version[n] <= '9') || version[n] == '.')) ++n;
    while (n > 0 && version[n - 1] == '.') --n;
    return version.substr(0, n);
}

NativeResult<void> check_native_version(std::string_view library_version) {
    std::string_view ours = version_base(kBindingsVersion);
    if (version_base(library_version) == ours) return {};
    return std::unexpected(make_error(
        NativeErrorKind::VersionMismatch,
        fmt::format("loaded transcribe library is {}, but these bindings were generated for {} (base versions must "
                    "match pre-1.0)",
                    library_version, ours)));
}

NativeResult<void> ensure_native_version() {
    static const NativeResult<void> outcome = []() -> NativeResult<void> {
        const detail::Api* a = detail::api();
        if (!a) return std::unexpected(make_error(NativeErrorKind::Other, library_error().value_or("")));
        std::string version = detail::native_string_to_owned(a->version());
        auto checked = check_native_version(version);
        if (checked) common::log::debug(kLogTarget, "native speech library version {}", version);
        else common::log::error(kLogTarget, "{}", checked.error().text());
        return checked;
    }();
    return outcome;
}

} // namespace kestrune::native
