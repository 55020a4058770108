#include "platform/autostart.h"

#include "brand/brand.h"
#include "common/files.h"
#include "platform/current_exe.h"
#include "platform/desktop_entry.h"

#include <fmt/core.h>

#include <cstdlib>

namespace corvane::platform {
namespace fs = std::filesystem;

fs::path xdg_config_home() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v && fs::path(v).is_absolute()) return v;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config";
}

AutostartManager::AutostartManager(fs::path entry_file, common::Result<fs::path> executable, std::string display_name)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)), display_name_(std::move(display_name)) {}

AutostartManager AutostartManager::for_this_program() { return for_program(current_exe()); }

AutostartManager AutostartManager::for_program(common::Result<fs::path> executable) {
    return AutostartManager(xdg_config_home() / "autostart" / (brand().identifier + ".desktop"), std::move(executable),
                            brand().name);
}

std::string AutostartManager::entry_text() const {
    const std::string exec = executable_ ? quote_exec_argument(executable_->string()) : std::string();
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        escape_desktop_value(display_name_), escape_desktop_value(exec));
}

common::Status AutostartManager::enable() const {
    if (!executable_) return common::err(fmt::format("cannot find the program to start: {}", executable_.error()));
    std::error_code ec;
    fs::create_directories(entry_file_.parent_path(), ec);
    if (ec) return common::err(fmt::format("cannot create {}: {}", entry_file_.parent_path().string(), ec.message()));
    return common::write_file_atomic(entry_file_, entry_text(), 0644);
}

common::Status AutostartManager::disable() const {
    std::error_code ec;
    fs::remove(entry_file_, ec);
    if (ec) return common::err(fmt::format("cannot remove {}: {}", entry_file_.string(), ec.message()));
    return {};
}

bool AutostartManager::is_enabled() const {
    std::error_code ec;
    return fs::is_regular_file(entry_file_, ec);
}

} // namespace corvane::platform
