#include "managers/transcription/vad_preload.h"

#include "common/log.h"
#include "managers/audio/audio_recording_manager.h"

namespace corvane {
namespace {
}

void preload_voice_activity(AudioRecordingManager& recorder) {
    if (auto st = recorder.ensure_recorder(); !st) common::log::debug(kLogTarget, "VAD pre-load failed: {}", st.error());
}

} // namespace corvane
