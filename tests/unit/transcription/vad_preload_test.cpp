#include "managers/transcription/vad_preload.h"

#include "managers/audio/audio_recording_manager.h"
#include "platform/fake_audio_host.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/recording_emitter.h"

#include <gtest/gtest.h>

namespace {

TEST(VoiceActivityPreload, AFailureIsOnlyADebugLine) {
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
    auto debug = logs.messages(common::log::Level::Debug, "corvane_app_lib::actions");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_TRUE(debug[0].starts_with("VAD pre-load failed: Failed to resolve VAD path: ")) << debug[0];
}

} // namespace
