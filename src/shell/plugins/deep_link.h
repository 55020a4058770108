#pragma once
// The deep-link facility: knows the program's link schemes, the links this launch was started with,
// takes a lone link handed over by a second launch, and registers a scheme with the desktop.
#include "common/result.h"
#include "shell/plugin.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

class App;

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The link when the argument list is exactly the program path and one URL of one of `schemes`.
std::optional<std::string> lone_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

using SchemeRegisterFn = std::function<common::Status(const std::string& scheme)>;

// Shared state registered by the plugin.
class DeepLink {
public:
    DeepLink(std::vector<std::string> schemes, std::optional<std::string> launch_link, SchemeRegisterFn register_fn);
    const std::vector<std::string>& schemes() const { return schemes_; }
    // The current links: those of this launch, or the last one handed over.
    common::Result<std::vector<std::string>> get_current() const;
    // A second launch's arguments: a lone link of our schemes becomes the current link and is
    // emitted as "deep-link://new-url" with a one-element list. True when taken.
    bool handle_cli_arguments(App& app, const std::vector<std::string>& args);
    common::Status register_scheme(const std::string& scheme) const;

private:
    std::vector<std::string> schemes_;
    SchemeRegisterFn register_;
    mutable std::mutex mu_;
    std::vector<std::string> current_;
};

// The plugin "deep-link"; the schemes come from the context.
std::unique_ptr<Plugin> deep_link_plugin(SchemeRegisterFn register_fn);

} // namespace corvane::shell
