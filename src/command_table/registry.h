#pragma once
// The command table of src/command_table/commands.inc: the dispatcher by name, the window allow-lists and
// the command descriptions the bindings are written from.
#include "ipc/command.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ipc {

// The application's command handler: false when no command has the name (the shell then answers
// "Command {} not found"); otherwise the command answers the call once, now or from a task.
// A known command that the calling window may not use answers "Command {} not allowed by ACL".
bool invoke_handler(shell::App& app, shell::IpcRequest& request);

// Waits at most `limit` until every setting command called so far has answered, its write done;
// whether they all have. The program waits for them before it ends, so that a change made just
// before Quit is stored (and none runs once the settings store is closed).
bool wait_for_setting_commands(std::chrono::milliseconds limit);

// The command's position in the table, or -1. Exact bytes; allocates nothing.
int find_command(std::string_view name);
std::size_t command_count();
std::string_view command_name(std::size_t index);
Mode command_mode(std::size_t index);
WindowSet command_windows(std::size_t index);

// Every command's description in table order; the named types met go into `types`.
std::vector<CommandDescription> build_command_registry(TypeCollection& types);

std::string not_allowed_text(std::string_view command);

} // namespace corvane::ipc
