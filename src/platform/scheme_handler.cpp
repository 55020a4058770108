#include "platform/scheme_handler.h"

#include "common/files.h"
#include "common/unicode.h"
#include "platform/desktop_entry.h"
#include "platform/spawn.h"

#include <fmt/core.h>

#include <cstdlib>

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> dirs;
    if (auto data_home = common::xdg_data_home()) dirs.push_back(*data_home / "applications");
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string_view list = (env && *env) ? env : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto item = list.substr(0, colon);
        if (!item.empty() && fs::path(item).is_absolute()) dirs.push_back(fs::path(item) / "applications");
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return dirs;
}

} // namespace

std::optional<std::string> scheme_handler_command(const std::string& scheme) {
    auto r = run_process({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
    if (!r || r->exit_code != 0) return std::nullopt;
    const std::string id(common::trim_ws(r->output));
    if (!common::is_plain_component(id) || !id.ends_with(".desktop")) return std::nullopt;
    for (const auto& dir : application_dirs()) {
        auto text = common::read_file_limited(dir / id, 256 * 1024);
        if (!text) continue;
        return desktop_entry_value(*text, "Exec");
    }
    return std::nullopt;
}

std::string scheme_handler_file_text(const SchemeHandlerEntry& e) {
    const std::string exec = quote_exec_argument(e.executable.string()) + " %u";
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=x-scheme-handler/{};\n",
        escape_desktop_value(e.display_name), escape_desktop_value(exec), e.scheme);
}

common::Status register_scheme_handler(const SchemeHandlerEntry& e) {
    if (!common::is_plain_component(e.desktop_id)) return common::err("invalid desktop file name");
    auto data_home = common::xdg_data_home();
    if (!data_home) return std::unexpected(data_home.error());
    const fs::path dir = *data_home / "applications";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return common::err(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    if (auto st = common::write_file_atomic(dir / e.desktop_id, scheme_handler_file_text(e), 0644); !st) return st;
    auto r = run_process({"xdg-mime", "default", e.desktop_id, "x-scheme-handler/" + e.scheme});
    if (!r) return common::err(r.error());
    if (r->exit_code != 0) return common::err(fmt::format("xdg-mime ended with code {}", r->exit_code));
    // Refreshes the desktop's cache of handlers where the tool exists; its absence changes nothing.
    (void)run_process({"update-desktop-database", dir.string()});
    return {};
}

} // namespace corvane::platform
