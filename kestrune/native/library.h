#pragma once
// Where the native speech library (libtranscribe.so) is loaded from. It is opened with dlopen on
// first use and stays loaded for the life of the process.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::native {

// libtranscribe.so beside the running executable.
std::filesystem::path default_library_path();

// Chooses the library file. Only takes effect before the library's first use; answers whether it
// did.
bool set_library_path(std::filesystem::path path);

// Why the library cannot be used, or nothing when it is loaded (opens it on first call).
std::optional<std::string> library_error();

} // namespace kestrune::native
