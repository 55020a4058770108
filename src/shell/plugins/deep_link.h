#pragma once
// The deep-link facility: knows the program's link schemes, the links this launch was started with,
// takes the links handed over by a second launch, and registers a scheme with the desktop. Every
// argument that is a link of the program's schemes is taken, whatever other arguments come with it.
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

// The arguments after the program path that are URLs of one of `schemes`, in their order.
std::vector<std::string> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

using SchemeRegisterFn = std::function<common::Status(const std::string& scheme)>;

// Shared state registered by the plugin.
class DeepLink {
public:
    DeepLink(std::vector<std::string> schemes, std::vector<std::string> launch_links, SchemeRegisterFn register_fn);
    const std::vector<std::string>& schemes() const { return schemes_; }
    // The current links: those of this launch, or the last ones handed over.
    common::Result<std::vector<std::string>> get_current() const;
    // A second launch's arguments: its links of our schemes become the current links and are
    // emitted as "deep-link://new-url" with the list of them. True when any was taken.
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
