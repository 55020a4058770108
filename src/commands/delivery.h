#pragma once
// The commands of text delivery: creating the keyboard simulator, switching the typed expander,
// and the list of typing tools.
#include "common/result.h"

#include <string>
#include <vector>

namespace corvane {
namespace shell {
class App;
}
} // namespace corvane

namespace corvane::commands {

// Registers the keyboard simulator unless one is registered. Errors: "No keyboard simulator on this
// desktop", "Failed to create the keyboard simulator: {}".
common::Status initialize_keysim(shell::App& app);
// Stores the typed expander's switch and starts or stops it. Error: "Typed-expander controller not
// initialized" (the setting is stored all the same).
common::Status change_typed_expander_setting(shell::App& app, bool enabled);
// ["auto"]: the typing tool setting has no effect on this platform.
std::vector<std::string> get_available_typing_tools();

} // namespace corvane::commands
