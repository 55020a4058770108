#include "managers/transcription/vad_preload.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "managers/audio/audio_recording_manager.h"

#include <thread>

namespace corvane {
namespace {
static constexpr std::string_view kLogTarget = "corvane_app_lib::actions";
}

void preload_voice_activity(AudioRecordingManager& recorder) {
    if (auto st = recorder.ensure_recorder(); !st) common::log::debug(kLogTarget, "VAD pre-load failed: {}", st.error());
}

void spawn_voice_activity_preload(std::shared_ptr<AudioRecordingManager> recorder) {
    if (!recorder) return;
    try {
        common::spawn_named("corvane-vad-preload", kLogTarget, [recorder = std::move(recorder)] {
            try {
                preload_voice_activity(*recorder);
            } catch (const std::exception& e) {
                common::log::debug(kLogTarget, "VAD pre-load failed: {}", e.what());
            }
        }).detach();
    } catch (const std::exception& e) {
        common::log::debug(kLogTarget, "VAD pre-load failed: {}", e.what());
    }
}

} // namespace corvane
