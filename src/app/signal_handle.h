#pragma once
// What a second launch asks of the running instance: a link of the program's scheme, a dictation
// toggle, a cancel, or simply the main window in front.
#include <string>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

enum class SecondLaunchCommand { ToggleTranscription, TogglePostProcess, Cancel, ShowMainWindow };

// The first command that the arguments (the program path included) name, whole and exactly.
SecondLaunchCommand second_launch_command(const std::vector<std::string>& args);

// Called on the main thread with the second process's arguments; `cwd` is not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

} // namespace corvane
