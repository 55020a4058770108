#pragma once
// The voice-activity pre-load: makes the recorder and loads its voice-activity model ahead of the
// first recording.

namespace corvane {

class AudioRecordingManager;

// A failure is only logged ("VAD pre-load failed: {}").
void preload_voice_activity(AudioRecordingManager& recorder);

} // namespace corvane
