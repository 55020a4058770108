#pragma once
// Runs an application on the GTK back end (with DISPLAY set to a private X server) until it ends.
#include "common/result.h"
#include "shell/builder.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace test_support {

// The program's identity over these page files.
corvane::shell::Context page_context(std::shared_ptr<corvane::shell::AssetProvider> assets);

// Builds the application on the GTK back end, calls before_run (if any) and runs the loop; a loop
// still running after `limit` is ended with exit code 1. Answers the exit code, or why the back end
// or the application could not be built.
common::Result<int> run_on_gtk(corvane::shell::AppBuilder& builder, corvane::shell::Context context,
                               const std::function<void(corvane::shell::App&)>& before_run = {},
                               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Shows `page` (HTML whose script is served as "/page.js" from `script`) in a window "main" on GTK
// until the page calls "report", and answers the report's arguments; `handle` answers the page's
// other calls (false: not found). The error says why the page did not report.
common::Result<common::ojson> run_reporting_page(std::string_view script,
                                                 std::function<bool(corvane::shell::IpcRequest&)> handle,
                                                 const std::function<void(corvane::shell::App&)>& before_run = {},
                                                 std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace test_support
