#pragma once
// The microphone test of the settings page: a recorder of its own on the chosen microphone, without
// voice-activity detection, whose levels go to the main window; it ends after 6 seconds unless
// stopped or restarted before.
#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio_env.h"
#include "common/result.h"
#include "ipc/command.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane {
class AudioRecordingManager;
}

namespace corvane::commands {

// Shared state, registered empty at start-up.
struct MicTestState {
    std::mutex mu;
    std::unique_ptr<audio_toolkit::AudioRecorder> recorder; // the running test, if any
    std::atomic<std::uint64_t> test_id{0};
    std::chrono::nanoseconds auto_stop_after = std::chrono::seconds(6);
    audio_toolkit::RecorderTimings timings;
};

// Fails with "recording" while a dictation records; otherwise ends a running test, opens a new one
// (an open failure answers its text) and arms the auto-stop.
common::Status start_mic_test(const std::shared_ptr<MicTestState>& state, AudioRecordingManager& manager,
                              const AudioEnv& env);
void stop_mic_test(MicTestState& state, const AudioEnv& env);
// Closes the running test's recorder and emits "mic-test-ended" to the main window.
void end_mic_test(MicTestState& state, const AudioEnv& env);
// Body of the auto-stop thread: after the delay, ends the test when it is still the one with this id.
void mic_test_auto_stop(const std::shared_ptr<MicTestState>& state, const AudioEnv& env, std::uint64_t test_id);

// The commands: the test runs on the microphone a dictation would use; its events go through the
// recording manager's emitter.
common::Status start_microphone_test(ipc::State<AudioRecordingManager> recorder, ipc::State<MicTestState> state);
void stop_microphone_test(ipc::State<MicTestState> state, ipc::State<AudioRecordingManager> recorder);

} // namespace corvane::commands
