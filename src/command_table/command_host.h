#pragma once
// The shared state the commands reach, made for one data folder: what the test driver (and tests
// that run commands the way the program does) register on a running application.
#include "platform/app_dirs.h"
#include "common/clock.h"
#include "common/result.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/audio_host.h"

#include <memory>

namespace corvane::shell {
class App;
}

namespace corvane::ipc {

struct CommandHostOptions {
    AppDirs dirs;
    std::shared_ptr<platform::AudioHost> audio_host; // the system's when null
    AudioRecordingOptions recording;
    std::shared_ptr<common::Clock> clock; // of the audio side; the real clock when null
    // The live stream types into the focused application, as in the program (text delivery must
    // be registered); off: the stream types nothing.
    bool live_typing = false;
};

// Mounts the typed events and registers AppDirs, MicTestState, ModelManager, TranscriptionManager,
// an on-demand AudioRecordingManager, HistoryManager and UsageCounter, the PhraseManager of the
// data folder, an empty PhraseImportState and ReviewSessionState (state already registered stays).
// The settings store must be open.
common::Status manage_command_state(shell::App& app, CommandHostOptions options);

} // namespace corvane::ipc
