#pragma once
// Portable mode: a marker file "portable" beside the executable moves everything the program
// stores into the folder "Data" beside it. Decided once, as the first step of start-up.
#include "common/result.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>

namespace corvane {

// The decision for an executable at `exe` (nullopt: the path is unknown). Notices go to `notices`.
// Creates the data folder and upgrades an old marker as the rules say: the marker's new text is
// written by the task handed to `write_later` when one is given, else before the answer (the
// decision does not depend on it, and a write that fails is ignored).
std::optional<std::filesystem::path> detect_portable_mode(
    const std::optional<std::filesystem::path>& exe, std::ostream& notices,
    const std::function<void(std::function<void()>)>& write_later = nullptr);

// PORTABLE_DATA_DIR: computed at most once (concurrent callers wait for the first), then only read.
// force_portable_data_dir() computes it for the running executable, with notices on standard error
// and an old marker's upgrade written as detect_portable_mode says.
const std::optional<std::filesystem::path>& force_portable_data_dir(
    const std::function<void(std::function<void()>)>& write_later = nullptr);
// The decision without computing it: empty before the first computation.
std::optional<std::filesystem::path> portable_data_dir();
// True when the decision has been made and a data folder was set.
bool is_portable();

// Where the windows' pages keep their browser data: "webview" in the portable data folder, or
// nullopt for the web-view runtime's default place.
std::optional<std::filesystem::path> webview_data_dir();

// The application data folder: the portable folder, else $XDG_DATA_HOME/<identifier>. Creates
// nothing. An error when the user's home folder is unknown (common::home_dir).
common::Result<std::filesystem::path> resolve_app_data_dir();
// The application data folder made ready at start-up, before anything is written into it: created
// private to the user (mode 0700), or made private when others could enter it (a folder that cannot
// be, such as a link to a folder elsewhere, is used as it is, with a warning).
common::Result<std::filesystem::path> prepare_app_data_dir();

} // namespace corvane
