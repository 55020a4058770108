#include "actions/operation_cancel.h"

#include "actions/dictation_events.h"
#include "actions/selection_check.h"
#include "common/log.h"
#include "delivery/field_injector.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "windows/overlay.h"
#include "shell/app.h"
#include "shortcut/cancel_shortcut.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "windows/tray.h"

namespace corvane {

void cancel_current_operation(shell::App& app) {
    common::log::info(kLogTarget, "Initiating operation cancellation...");
    cancel_selection_checks();
    unregister_cancel_shortcut(app);
    auto audio = app.try_state<AudioRecordingManager>();
    const bool recording_was_active = audio && audio->is_recording();
    // Moves the operation generation on, then stops and discards a recording (the output mute of
    // the recording is restored; a mute of the user's own stays).
    if (audio) audio->cancel_recording();
    auto transcription = app.try_state<TranscriptionManager>();
    if (transcription) transcription->cancel_stream();
    // Live text still to be typed goes no further; the end of a dictation that waits for it hands
    // it back on the clipboard.
    if (auto injector = started_field_injector(app)) discard_injector_queue(*injector);
    change_tray_icon(app, TrayIconState::Idle);
    hide_recording_overlay(app);
    if (transcription) transcription->unload_if_immediate("cancellation");
    if (auto coordinator = app.try_state<TranscriptionCoordinator>())
        (void)coordinator->send(CoordinatorCommand{CoordinatorCommand::Cancel{recording_was_active}});
    common::log::info(kLogTarget, "Operation cancellation completed - returned to idle state");
}

} // namespace corvane
