#pragma once
// Commands about the application as a whole: the update check, the main window, cancelling what
// runs, portable mode, the current and default settings, the data and log folders, logging while
// the program runs, and the platform probes that answer constantly on this system.
#include "common/result.h"
#include "ipc/settings_types.h"

#include <filesystem>
#include <string>

namespace corvane::shell {
class App;
}

namespace corvane::commands {

// The application data folder: the AppDirs registered as shared state when there are any (the
// test driver, tests), else the program's own (portable Data folder or the per-user folder).
common::Result<std::filesystem::path> app_data_dir(shell::App& app);
// "logs" in the portable data folder, else in the application data folder.
common::Result<std::filesystem::path> log_dir(shell::App& app);

// Emits "check-for-updates" (null) to every window when update checks are on.
common::Status trigger_update_check(shell::App& app);
common::Status show_main_window_command(shell::App& app);
void cancel_operation(shell::App& app);
bool is_portable();
// "Failed to get app data directory: {}"
common::Result<std::string> get_app_dir_path(shell::App& app);
common::Result<AppSettings> get_app_settings();
common::Result<AppSettings> get_default_settings();
// "Failed to get log directory: {}"
common::Result<std::string> get_log_dir_path(shell::App& app);
// The file log filter at once, then the stored level.
common::Status set_log_level(LogLevel level);
// The one log-content switch at once, then the stored setting.
common::Status change_log_content_setting(bool enabled);
// Open a folder with the user's file manager; the folder is not created first.
common::Status open_recordings_folder(shell::App& app);
common::Status open_log_dir(shell::App& app);
common::Status open_app_data_dir(shell::App& app);

// Laptop detection exists only on another system: always false.
common::Result<bool> is_laptop();
// The probes of features this build does not have (cloud post-processing, the other system's
// on-device model, local AI chat): false.
bool feature_not_in_build();

} // namespace corvane::commands
