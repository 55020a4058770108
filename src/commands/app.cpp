#include "commands/app.h"

#include "actions/operation_cancel.h"
#include "platform/app_dirs.h"
#include "common/log.h"
#include "common/redact.h"
#include "windows/main_window.h"
#include "logging/logging.h"
#include "platform/portable.h"
#include "shell/app.h"

#include <fmt/core.h>

namespace fs = std::filesystem;

namespace corvane::commands {
namespace {

// Hands the folder to the user's file manager; a folder that is not there is an error.
common::Status open_folder(shell::App& app, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return common::err(fmt::format("{}: {}", folder.string(),
                                       ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
    return app.open_url(folder.string());
}

common::Status open_named_folder(shell::App& app, const common::Result<fs::path>& folder,
                                 std::string_view resolve_failure, std::string_view open_failure) {
    if (!folder) return common::err(fmt::format(fmt::runtime(resolve_failure), folder.error()));
    if (auto st = open_folder(app, *folder); !st) return common::err(fmt::format(fmt::runtime(open_failure), st.error()));
    return {};
}

constexpr std::string_view kNoDataDir = "Failed to get app data directory: {}";
constexpr std::string_view kNoLogDir = "Failed to get log directory: {}";

} // namespace

common::Result<fs::path> app_data_dir(shell::App& app) {
    if (auto dirs = app.try_state<AppDirs>()) return dirs->data_dir;
    return resolve_app_data_dir();
}

common::Result<fs::path> log_dir(shell::App& app) {
    if (auto portable = portable_data_dir()) return *portable / "logs";
    auto data = app_data_dir(app);
    if (!data) return data;
    return *data / "logs";
}

common::Status trigger_update_check(shell::App& app) {
    if (get_settings().update_checks_enabled) app.emit("check-for-updates", nullptr);
    return {};
}

common::Status show_main_window_command(shell::App& app) {
    show_main_window(app);
    return {};
}

void cancel_operation(shell::App& app) { cancel_current_operation(app); }

bool is_portable() { return corvane::is_portable(); }

common::Result<std::string> get_app_dir_path(shell::App& app) {
    auto dir = app_data_dir(app);
    if (!dir) return common::err(fmt::format(kNoDataDir, dir.error()));
    return dir->string();
}

common::Result<AppSettings> get_app_settings() { return get_settings(); }

common::Result<AppSettings> get_default_settings() { return default_app_settings(); }

common::Result<std::string> get_log_dir_path(shell::App& app) {
    auto dir = log_dir(app);
    if (!dir) return common::err(fmt::format(kNoLogDir, dir.error()));
    return dir->string();
}

common::Status set_log_level(LogLevel level) {
    logging::FILE_LOG_LEVEL.store(logging::file_log_level_for(level));
    return save_settings([&](AppSettings& s) { s.log_level = level; });
}

common::Status change_log_content_setting(bool enabled) {
    common::set_log_content(enabled);
    if (auto st = save_settings([&](AppSettings& s) { s.log_content = enabled; }); !st) return st;
    common::log::info(kLogTarget, "Content logging {}", enabled ? "ENABLED by user" : "disabled");
    return {};
}

common::Status open_recordings_folder(shell::App& app) {
    auto data = app_data_dir(app);
    return open_named_folder(app, data ? common::Result<fs::path>(*data / "recordings") : data, kNoDataDir,
                             "Failed to open recordings folder: {}");
}

common::Status open_log_dir(shell::App& app) {
    return open_named_folder(app, log_dir(app), kNoLogDir, "Failed to open log directory: {}");
}

common::Status open_app_data_dir(shell::App& app) {
    return open_named_folder(app, app_data_dir(app), kNoDataDir, "Failed to open app data directory: {}");
}

common::Result<bool> is_laptop() { return false; }

bool feature_not_in_build() { return false; }

} // namespace corvane::commands
