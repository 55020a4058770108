#pragma once
// The check that the loaded library speaks the interface these bindings were written for. Before
// version 1.0 the base versions (the leading digits and dots) must be equal.
#include "kestrune/native/error.h"

#include <string_view>

namespace kestrune::native {

inline constexpr std::string_view kBindingsVersion = "0.1.1";

// The longest prefix of '0'-'9' and '.', without trailing dots ("0.1.1-beta" -> "0.1.1").
std::string_view version_base(std::string_view version);

// Success when the library version's base equals the bindings' base, else the version-mismatch
// error.
NativeResult<void> check_native_version(std::string_view library_version);

// check_native_version on the loaded library's version, computed once per process; every later
// call answers the remembered outcome.
NativeResult<void> ensure_native_version();

} // namespace kestrune::native
