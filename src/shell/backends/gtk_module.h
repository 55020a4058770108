#pragma once
// Loads the GTK/WebKitGTK back end, built as a module (libvemtra_gtk.so) beside the program, so that
// runs without windows never load the desktop libraries.
#include "common/result.h"
#include "shell/backend.h"

#include <memory>

namespace corvane::shell {

// Looks for the module beside the running program, then one folder up (test programs live in a
// subfolder of the build); the error names what failed.
common::Result<std::unique_ptr<Backend>> load_gtk_backend();

} // namespace corvane::shell
