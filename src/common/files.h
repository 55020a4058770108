#pragma once
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace common {

// Whole-file read; the error names the path.
Result<std::string> read_file(const std::filesystem::path& path);
// Reads at most max_bytes; a larger file is an error naming the limit.
Result<std::string> read_file_limited(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes a temporary file beside the target, fsyncs it, renames it over the target and fsyncs the
// folder. The file gets `mode` (0600 for secrets and settings).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// True when `name` is one plain path component: not empty, not "." or "..", no '/', no NUL.
bool is_plain_component(std::string_view name);
// True when `path`, after resolution of "." and ".." and existing links, lies inside `folder`.
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// Removes a file or a tree without following symbolic links out of it. Missing is not an error.
Status remove_tree_nofollow(const std::filesystem::path& path);

// The user's data home: $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path xdg_data_home();

} // namespace common
