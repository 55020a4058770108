// The overlay at the press: the built program on a private desktop whose PulseAudio server is
// frozen (SIGSTOP) before the user presses the dictation key. Opening the microphone then waits for
// the program's connection time-out; the user sees the overlay from the press on ("starting"), and
// it turns into the error card when the open gives up. The next dictation, with the server back,
// records as usual.
#include "support/dictation_desktop.h"

#include <gtest/gtest.h>

namespace {

using test_support::DictationDesktop;

TEST(dictationStartingOverlay, AFrozenSoundServerShowsTheOverlayAtThePressThenTheErrorCard) {
    DictationDesktop d([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Off; });
    d.pulse().freeze();
    d.key("ctrl+space");
    const bool carded = d.wait_log_count("overlay 'error'", 1);
    d.pulse().thaw();
    ASSERT_TRUE(carded) << d.log();
    const auto log = d.log();
    const auto starting = log.find("overlay 'starting'");
    const auto failed = log.find("Failed to open microphone stream: ");
    ASSERT_NE(starting, std::string::npos) << "the overlay showed at the press\n" << log;
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_LT(starting, failed) << "the overlay showed while the microphone's open waited";
    EXPECT_LT(failed, log.find("overlay 'error'")) << "the error card followed the failed open";
    EXPECT_EQ(d.log_count("Recording started for binding transcribe"), 0u);

    d.dictate_toggle();
    EXPECT_EQ(d.rows().size(), 1u) << "the next dictation records";
}

} // namespace
