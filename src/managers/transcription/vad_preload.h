#pragma once
// The voice-activity pre-load of a dictation start: makes the recorder (and loads its voice-activity
// model) on a short-lived thread of its own, so the first recording does not wait for it.
#include <memory>

namespace corvane {

class AudioRecordingManager;

// The thread's body: a failure is only logged ("VAD pre-load failed: {}").
void preload_voice_activity(AudioRecordingManager& recorder);
// Starts the body on a detached thread; nothing waits for it.
void spawn_voice_activity_preload(std::shared_ptr<AudioRecordingManager> recorder);

} // namespace corvane
