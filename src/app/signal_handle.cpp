#include "app/signal_handle.h"

#include "common/log.h"
#include "windows/main_window.h"
#include "actions/operation_cancel.h"
#include "app/core_init.h"
#include "shell/app.h"
#include "shell/plugins/deep_link.h"

#include <algorithm>

namespace corvane {
namespace {
bool has(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

void toggle(shell::App& app, std::string_view binding) {
    if (!send_coordinator_input(app, binding))
        common::log::warn(kLogTarget, "TranscriptionCoordinator not initialized");
}

} // namespace

SecondLaunchCommand second_launch_command(const std::vector<std::string>& args) {
    if (has(args, "--toggle-transcription")) return SecondLaunchCommand::ToggleTranscription;
    if (has(args, "--toggle-post-process")) return SecondLaunchCommand::TogglePostProcess;
    if (has(args, "--cancel")) return SecondLaunchCommand::Cancel;
    return SecondLaunchCommand::ShowMainWindow;
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
    (void)cwd;
    if (auto deep_link = app.try_state<shell::DeepLink>()) deep_link->handle_cli_arguments(app, args);
    switch (second_launch_command(args)) {
    case SecondLaunchCommand::ToggleTranscription: toggle(app, "transcribe"); break;
    case SecondLaunchCommand::TogglePostProcess: toggle(app, "transcribe_with_post_process"); break;
    case SecondLaunchCommand::Cancel: cancel_current_operation(app); break;
    case SecondLaunchCommand::ShowMainWindow: show_main_window(app); break;
    }
}

} // namespace corvane
