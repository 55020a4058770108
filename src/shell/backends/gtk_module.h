#pragma once
// Loads the GTK/WebKitGTK back end, built as a module (libvemtra_gtk.so) beside the program, so that
// runs without windows never load the desktop libraries.
#include "common/result.h"
#include "shell/backend.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::shell {

// The environment variable through which WebKit paints pages with its CPU rasterizer, and the value
// the module's loader gives it when the machine has no GPU (see cpu_painting_value).
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// What the loader sets kCpuPaintingVariable to: "1" when `devices` (the kernel's DRM device folder)
// has no render node, i.e. OpenGL runs on the CPU; none when the machine has a GPU or the variable
// is already set (`current`, the user's own choice).
std::optional<std::string> cpu_painting_value(const std::filesystem::path& devices, const char* current);

// Looks for the module beside the running program, then one folder up (test programs live in a
// subfolder of the build); the error names what failed.
common::Result<std::unique_ptr<Backend>> load_gtk_backend();

// A fatal error in the back end's message dialog before any application exists: the display is
// opened for it. Waits until the user closes it; nothing when the module cannot be loaded or no
// display can be opened.
void show_fatal_error_without_app(const std::string& title, const std::string& message);

} // namespace corvane::shell
