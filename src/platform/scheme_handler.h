#pragma once
// The desktop's handler of a link scheme (x-scheme-handler/<scheme>): a .desktop file in the
// user's applications folder, made the default with xdg-mime.
#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// The Exec value of the desktop entry that handles the scheme now, if any can be read.
std::optional<std::string> scheme_handler_command(const std::string& scheme);

struct SchemeHandlerEntry {
    std::string scheme;
    std::string desktop_id;   // "vemtra-url-handler.desktop"
    std::string display_name; // Name=
    std::filesystem::path executable;
};

// The file's text: the executable quoted by the Desktop Entry rules, then the URL placeholder.
std::string scheme_handler_file_text(const SchemeHandlerEntry& entry);

// Writes $XDG_DATA_HOME/applications/<desktop_id> and makes it the scheme's default handler.
common::Status register_scheme_handler(const SchemeHandlerEntry& entry);

} // namespace corvane::platform
