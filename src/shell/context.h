#pragma once
// The application context the shell is built from: the program's identity, the deep-link schemes,
// and the pages' files.
#include "shell/assets.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::shell {

struct AppConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;                     // reverse-DNS name, the per-user data folder's name
    std::vector<std::string> deep_link_schemes;  // desktop schemes the deep-link facility handles
    std::vector<std::string> updater_endpoints;
};

struct Context {
    AppConfig config;
    std::shared_ptr<const AssetProvider> assets;
};

} // namespace corvane::shell
