#pragma once
// The notification-area icon on GTK: an Ayatana AppIndicator (StatusNotifierItem over the session
// bus, or the desktop's system tray when no watcher answers) with a GtkMenu rendered from the model.
#include "shell/tray.h"

#include <memory>

namespace corvane::shell {

common::Result<std::unique_ptr<NativeTray>> make_gtk_tray(const TrayConfig& config);

} // namespace corvane::shell
