// Mute while recording and the end of the program during a dictation: the built program on a
// private desktop whose PulseAudio sink it mutes while the user dictates. Quit and a request to end
// (SIGTERM) restore the sink before the program exits; after a crash (SIGKILL) the next start does.
#include "support/dictation_desktop.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;

enum class End { Quit, Terminate, Kill };

class dictation_mute_restored : public ::testing::TestWithParam<End> {};

TEST_P(dictation_mute_restored, WhenTheProgramEndsDuringADictation) {
    DictationDesktop d([](corvane::AppSettings& s) { s.mute_while_recording = true; });
    ASSERT_FALSE(d.sink_muted());
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1));
    ASSERT_TRUE(eventually([&] { return d.sink_muted(); })) << "muted while recording";
    switch (GetParam()) {
    case End::Quit: d.quit_from_tray(); break;
    case End::Terminate: kill(d.program().pid(), SIGTERM); break;
    case End::Kill: kill(d.program().pid(), SIGKILL); break;
    }
    const auto code = d.program().wait(std::chrono::seconds(20));
    ASSERT_TRUE(code) << "the program ended";
    if (GetParam() == End::Kill) {
        EXPECT_TRUE(d.sink_muted()) << "nothing runs at a kill";
        d.start_program();
        EXPECT_TRUE(eventually([&] { return !d.sink_muted(); })) << "the next start unmutes";
        d.dictate_toggle();
        EXPECT_FALSE(d.sink_muted()) << "and leaves it so after a dictation";
    } else {
        EXPECT_EQ(*code, 0);
        EXPECT_FALSE(d.sink_muted()) << "unmuted before the program exited";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, dictation_mute_restored, ::testing::Values(End::Quit, End::Terminate, End::Kill),
                         [](const auto& info) {
                             switch (info.param) {
                             case End::Quit: return "quit";
                             case End::Terminate: return "sigterm";
                             case End::Kill: return "sigkill";
                             }
                             return "";
                         });

} // namespace
