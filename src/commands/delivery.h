#pragma once
// The commands of text delivery: creating the keyboard simulator and the list of typing tools.
#include <string>
#include <vector>

namespace corvane {
namespace shell {
class App;
}
} // namespace corvane

namespace corvane::commands {

// Registers the keyboard simulator unless one is registered; always succeeds.
void initialize_keysim(shell::App& app);
// ["auto"]: the typing tool setting has no effect on this platform.
std::vector<std::string> get_available_typing_tools();

} // namespace corvane::commands
