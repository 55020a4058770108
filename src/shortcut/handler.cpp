#include "shortcut/handler.h"

#include "common/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shortcut/services.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace corvane {

void dispatch_shortcut_event(const DispatchEnv& env, std::string_view binding_id, std::string_view hotkey_string,
                             bool is_pressed) {
    const AppSettings settings = get_settings();
    if (binding_id == "transcribe" || binding_id == "transcribe_with_post_process") {
        auto coordinator = env.coordinator ? env.coordinator() : nullptr;
        if (!coordinator) {
            common::log::warn(kLogTarget, "TranscriptionCoordinator is not initialized");
            return;
        }
        coordinator->send_input(binding_id, hotkey_string, is_pressed, settings.push_to_talk);
        return;
    }
    auto action = env.action_for ? env.action_for(binding_id) : nullptr;
    if (!action) {
        common::log::warn(kLogTarget, "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
                          binding_id, hotkey_string, is_pressed);
        return;
    }
    if (binding_id == "cancel") {
        const bool live = (env.is_recording && env.is_recording()) || (env.is_checking && env.is_checking());
        if (is_pressed && live) action->start(binding_id, hotkey_string);
        return;
    }
    if (is_pressed)
        action->start(binding_id, hotkey_string);
    else
        action->stop(binding_id, hotkey_string);
}

void handle_shortcut_event(shell::App& app, std::string_view binding_id, std::string_view hotkey_string, bool is_pressed) {
    DispatchEnv env;
    env.coordinator = [&app] { return app.try_state<TranscriptionCoordinator>(); };
    env.action_for = shortcut_services(app)->action_for;
    env.is_recording = [&app] {
        auto recorder = app.try_state<AudioRecordingManager>();
        return recorder && recorder->is_recording();
    };
    env.is_checking = [] { return selection_check_running(); };
    dispatch_shortcut_event(env, binding_id, hotkey_string, is_pressed);
}

} // namespace corvane
