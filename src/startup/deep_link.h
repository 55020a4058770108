#pragma once
// The program's link scheme: registering this copy as the desktop's handler when it should, and
// taking in the links of this launch and those that arrive later.
#include "common/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}

// CORVANE_REGISTER_DEEP_LINK forces the registration when it is exactly "1" or "true".
inline constexpr const char* kForceDeepLinkVariable = "CORVANE_REGISTER_DEEP_LINK";
bool deep_link_registration_forced(const char* value);

// The program a stored handler command (an Exec value) starts; nullopt when it names none.
std::optional<std::string> stored_command_target(std::string_view stored_command);

// Whether this copy registers: when nothing is registered, when the registered program is gone,
// or when forced, unless the registration already points at this copy.
bool should_register_deep_link(const std::optional<std::string>& stored_command, std::string_view exe_text, bool force,
                               const std::function<bool(const std::filesystem::path&)>& exists);

// What the registration step reads of the system; the defaults are the real ones.
struct DeepLinkSystem {
    std::function<std::optional<std::string>(const std::string& scheme)> stored_command;
    std::function<common::Result<std::filesystem::path>()> current_exe;
    std::function<bool(const std::filesystem::path&)> exists;
    std::optional<std::string> force_value; // the variable's value, nullopt when unset
};
DeepLinkSystem real_deep_link_system();

// Registers the scheme for this copy when it should; failures are logged.
void ensure_deep_link_registration(shell::App& app, const DeepLinkSystem& system);
void ensure_deep_link_registration(shell::App& app);

// Hands every link, of this launch and later ones, to `take_link` as a task of its own.
using LinkHandler = std::function<void(shell::App& app, const std::string& link)>;
void listen_for_deep_links(shell::App& app, LinkHandler take_link);

} // namespace corvane
