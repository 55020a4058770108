#include "shell/access.h"

#include "shell/ipc.h"

#include <fnmatch.h>

namespace corvane::shell {
namespace {

bool glob_matches(const std::string& pattern, std::string_view text) {
    return ::fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view label) {
    for (const auto& g : grants)
        for (const auto& w : g.windows)
            if (glob_matches(w, label)) return true;
    return false;
}

bool any_entry_matches(const std::vector<ScopeEntry>& entries, std::string_view value) {
    for (const auto& e : entries)
        if (glob_matches(e.value, value)) return true;
    return false;
}

} // namespace

common::Status AccessAuthority::check(std::string_view command, std::string_view window_label) const {
    if (!command.starts_with(kShellCommandPrefix) && !checks_app_commands) return {};
    if (auto d = denied.find(command); d != denied.end() && any_grant_matches(d->second, window_label))
        return common::err(command_not_allowed(command));
    auto a = allowed.find(command);
    if (a == allowed.end() || !any_grant_matches(a->second, window_label)) return common::err(command_not_allowed(command));
    return {};
}

bool AccessAuthority::scope_allows(std::string_view plugin, std::string_view value) const {
    auto s = plugin_scopes.find(plugin);
    if (s == plugin_scopes.end()) return false;
    return any_entry_matches(s->second.allow, value) && !any_entry_matches(s->second.deny, value);
}

} // namespace corvane::shell
