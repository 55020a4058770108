#pragma once
// The application context the shell is built from: the program's configuration (identity, the
// plugins' configuration), the package information, the default window icon, the access authority
// over the shell's own commands, and the pages' files. Built once at start-up; never changed.
#include "common/json_out.h"
#include "common/result.h"
#include "shell/access.h"
#include "shell/assets.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// A semantic version: major.minor.patch with optional pre-release and build parts.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    static common::Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

struct AppConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier; // reverse-DNS name, the per-user data folder's name
    // Plugin name -> its configuration ("deep-link": {"desktop": {"schemes": [...]}}, "updater":
    // {"endpoints": [...], "pubkey": ..., "windows": {"installMode": ...}}).
    common::ojson plugins = common::ojson::object();

    // The desktop schemes the deep-link facility handles (from the plugin configuration).
    std::vector<std::string> deep_link_schemes() const;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// An image of width x height pixels, 4 bytes each (red, green, blue, alpha), rows from the top;
// the bytes live in the program's data.
struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct Context {
    AppConfig config;
    PackageInfo package;
    Icon default_window_icon; // empty: the desktop's own
    AccessAuthority authority;
    std::shared_ptr<const AssetProvider> assets;
};

} // namespace corvane::shell
