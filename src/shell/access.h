#pragma once
// Which of the shell's own commands ("plugin:<plugin>|<command>") the pages of each window may
// call, and what the link opener may reach. The shell checks every such call against the allowed
// table before the command runs; the program's own commands (names without "plugin:") have their
// own window lists in the command table and are not checked here.
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

// One grant of a command: to pages the program serves itself (the only pages that reach the
// bridge) in the windows whose labels match one of the patterns (glob patterns, letter case
// counts).
struct CommandGrant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::uint64_t> scope;
};

// Allowed and denied entries of one plugin's scope, each a one-key map ("url" -> pattern).
struct ScopeEntry {
    std::string key;
    std::string value;
};
struct PluginScope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct AccessAuthority {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed; // by full command name
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<std::string, PluginScope, std::less<>> plugin_scopes; // by plugin name
    bool checks_app_commands = false; // the program's own commands are not in the tables

    // Whether a page in the window with this label may call the command: names without the
    // "plugin:" prefix always pass; others need a matching grant and no denial. The refusal is
    // "Command <name> not allowed by ACL".
    common::Status check(std::string_view command, std::string_view window_label) const;

    // Whether a plugin's scope allows the value (for example a link for "opener"): some allow
    // pattern matches and no deny pattern does. A plugin without a scope allows nothing.
    bool scope_allows(std::string_view plugin, std::string_view value) const;
};

} // namespace corvane::shell
