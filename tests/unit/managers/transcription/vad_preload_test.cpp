#include "managers/transcription/vad_preload.h"

#include "managers/audio/audio_recording_manager.h"
#include "platform/fake_audio_host.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/recording_emitter.h"

#include <gtest/gtest.h>

namespace {

// Without the voice-activity model the pre-load still makes the recorder (a dictation records
// without trimming): nothing fails, and the cause is the manager's to name.
TEST(VoiceActivityPreload, WithoutTheModelTheRecorderIsStillMade) {
    test_support::LogCapture logs;
    corvane::AudioEnv env;
    env.host = std::make_shared<corvane::platform::FakeAudioHost>();
    env.settings = [] { return corvane::default_app_settings(); };
    env.emitter = std::make_shared<test_support::RecordingEmitter>();
    env.clock = std::make_shared<common::FakeClock>();
    // No resource folder: the voice-activity model cannot be found.
    auto recorder = corvane::AudioRecordingManager::create(env, std::make_shared<corvane::StreamAudioTap>());
    ASSERT_TRUE(recorder);
    corvane::preload_voice_activity(**recorder);
    EXPECT_TRUE(logs.messages(common::log::Level::Debug, "corvane_app_lib::managers::transcription::vad_preload").empty());
    ASSERT_TRUE((*recorder)->voice_activity_problem());
    EXPECT_TRUE((*recorder)->voice_activity_problem()->starts_with("Failed to resolve VAD path: "));
}

} // namespace
