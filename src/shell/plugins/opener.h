#pragma once
// The opener plugin: links that pages may not navigate to (web, mail, telephone) open with the
// user's own programs.
#include "common/result.h"
#include "shell/plugin.h"

#include <functional>
#include <memory>
#include <string>

namespace corvane::shell {

using UrlOpenFn = std::function<common::Status(const std::string& url)>;
std::unique_ptr<Plugin> opener_plugin(UrlOpenFn open);

} // namespace corvane::shell
