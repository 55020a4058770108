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

// A fatal error in the back end's message dialog before any application exists: the display is
// opened for it. Waits until the user closes it; nothing when the module cannot be loaded or no
// display can be opened.
void show_fatal_error_without_app(const std::string& title, const std::string& message);

} // namespace corvane::shell
