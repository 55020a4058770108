#pragma once
// Sets environment variables for the life of the object and restores what was there before.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // nullopt unsets the variable.
    ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
        return *this;
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace test_support

#include "support/paths.h"

#include <filesystem>

namespace test_support {

// A private home for the desktop's per-user folders: HOME, XDG_DATA_HOME (data), XDG_CONFIG_HOME
// (config), XDG_DATA_DIRS (system) and XDG_RUNTIME_DIR (run, mode 0700) point into a fresh folder
// for the life of the object.
class PrivateDesktopHome {
public:
    PrivateDesktopHome() {
        std::filesystem::create_directories(dir_ / "config");
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        env_.set("HOME", dir_.path().string())
            .set("XDG_DATA_HOME", (dir_ / "data").string())
            .set("XDG_CONFIG_HOME", (dir_ / "config").string())
            .set("XDG_DATA_DIRS", (dir_ / "system").string())
            .set("XDG_RUNTIME_DIR", (dir_ / "run").string())
            .set("XDG_CURRENT_DESKTOP", std::nullopt)
            .set("CORVANE_REGISTER_DEEP_LINK", std::nullopt);
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return dir_ / p; }
    ScopedEnv& env() { return env_; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

} // namespace test_support
