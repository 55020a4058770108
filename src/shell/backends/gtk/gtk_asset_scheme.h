#pragma once
// The asset scheme (shell/asset_scheme.h) for the web views of one web context.
#include <filesystem>
#include <functional>
#include <optional>

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane::shell {

// The folder served at the time of a request (none: nothing is served).
using AssetFolderFn = std::function<std::optional<std::filesystem::path>()>;

// Registers the scheme on the context, as a secure scheme like the pages' own that the pages may
// fetch from.
void register_asset_scheme(WebKitWebContext* context, AssetFolderFn folder);

} // namespace corvane::shell
