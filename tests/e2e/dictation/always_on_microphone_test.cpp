// The microphone kept open between dictations, on a desktop without a microphone when the program
// starts: the built program on a private PulseAudio server whose pipe source has been taken away.
// The program starts and runs, says why the microphone is not open, tries it again at the next
// dictation, and once the microphone is there records and keeps it open between dictations.
#include "support/dictation_desktop.h"

#include <gtest/gtest.h>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;
using test_support::PulseServer;

TEST(dictation_always_on_microphone, WithoutAMicrophoneAtStartTheProgramRunsAndTheNextDictationOpensIt) {
    DictationDesktop d(
        [](corvane::AppSettings& s) {
            s.always_on_microphone = true;
            s.live_typing = corvane::LiveTypingMode::Off;
        },
        DictationDesktop::kDictationModel, [](PulseServer& pulse) { pulse.unplug_microphone(); });
    EXPECT_TRUE(d.program().running()) << d.program().err();
    EXPECT_EQ(d.log_count("Failed to initialize recording manager"), 0u);
    EXPECT_EQ(d.log_count("The microphone could not be opened at start: Failed to open recorder: No input device found"), 1u)
        << d.log();

    // A dictation without a microphone tries it again and says so.
    d.key("ctrl+space");
    EXPECT_TRUE(d.wait_log_count("Failed to open microphone stream: Failed to open recorder: No input device found", 1))
        << d.log();
    EXPECT_EQ(d.log_count("Recording started for binding transcribe"), 0u);

    d.pulse().plug_microphone();
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1)) << d.log();
    d.say();
    d.key("ctrl+space");
    ASSERT_TRUE(eventually([&] { return d.rows().size() == 1; }, std::chrono::seconds(30))) << d.log();
    EXPECT_EQ(d.rows().back().text, DictationDesktop::kDictated) << "the next dictation records";
    EXPECT_EQ(d.log_count("The microphone opened; it stays open between dictations"), 1u);
    EXPECT_EQ(d.log_count("Microphone stream stopped"), 0u) << "kept open after the dictation";
    EXPECT_TRUE(d.program().running());
}

} // namespace
