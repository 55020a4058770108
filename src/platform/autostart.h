#pragma once
// Start at login: a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop, ~/.config when the variable is unset) that
// starts the program. Enabling writes it atomically; disabling removes it.
#include "common/result.h"

#include <filesystem>
#include <string>

namespace corvane::platform {

class AutostartManager {
public:
    AutostartManager(std::filesystem::path entry_file, common::Result<std::filesystem::path> executable,
                     std::string display_name);
    // The entry of this program: the brand's identifier and name, the running executable; the
    // folder is read from the environment now.
    static AutostartManager for_this_program();
    // The same entry, starting `executable` (a tool that changes the program's settings names the
    // program beside it, not itself).
    static AutostartManager for_program(common::Result<std::filesystem::path> executable);

    common::Status enable() const;
    common::Status disable() const; // an entry that is not there is no error
    common::Status apply(bool enabled) const { return enabled ? enable() : disable(); }
    bool is_enabled() const;
    const std::filesystem::path& entry_file() const { return entry_file_; }

    // The entry's text: the executable quoted as Desktop Entry Exec values require.
    std::string entry_text() const;

private:
    std::filesystem::path entry_file_;
    common::Result<std::filesystem::path> executable_;
    std::string display_name_;
};

// $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config.
std::filesystem::path xdg_config_home();

} // namespace corvane::platform
