// The microphone fails during a dictation: the built program on a private desktop whose PulseAudio
// server hangs (SIGSTOP) or dies (SIGKILL) while the user dictates. A dictation that got no sound
// ends with the microphone error card; one that lost its stream after some speech keeps that speech,
// types its text and then says that the recording was cut short.
#include "support/dictation_desktop.h"

#include <gtest/gtest.h>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;

constexpr std::string_view kStarted = "Recording started for binding transcribe";
constexpr std::string_view kNoSound = "The microphone delivered no sound";
constexpr std::string_view kErrorCard = "overlay 'error'";
constexpr std::string_view kCutShort = "ended cut short";
constexpr std::string_view kHint = "overlay 'hint'";

enum class Failure { Hang, Death };

void fail(DictationDesktop& d, Failure f) {
    if (f == Failure::Hang)
        d.pulse().freeze();
    else
        d.pulse().crash();
}

void recover(DictationDesktop& d, Failure f) {
    if (f == Failure::Hang)
        d.pulse().thaw();
    else
        d.pulse().restart();
}

class dictation_microphone_lost : public ::testing::TestWithParam<Failure> {};

TEST_P(dictation_microphone_lost, BeforeAnySoundTheErrorCardShows) {
    DictationDesktop d([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Off; });
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count(kStarted, 1));
    fail(d, GetParam());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    d.key("ctrl+space");
    EXPECT_TRUE(d.wait_log_count(kNoSound, 1)) << d.log();
    EXPECT_TRUE(d.wait_log_count(kErrorCard, 1)) << "the microphone error card";
    EXPECT_EQ(d.log_count("overlay 'hint'"), 0u) << "no hint such as no speech";
    EXPECT_TRUE(d.rows().empty());
    EXPECT_TRUE(d.recordings().empty());
    recover(d, GetParam());
    ASSERT_TRUE(d.pulse().error().empty()) << d.pulse().error();
    d.dictate_toggle();
    EXPECT_EQ(d.rows().size(), 1u) << "the next dictation records again";
}

TEST_P(dictation_microphone_lost, AfterSomeSpeechItIsTranscribedAndCalledCutShort) {
    DictationDesktop d([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Off; });
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count(kStarted, 1));
    d.say();
    fail(d, GetParam());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    d.key("ctrl+space");
    ASSERT_TRUE(eventually([&] { return d.rows().size() == 1; }, std::chrono::seconds(30))) << d.log();
    EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << "what came before the loss is transcribed";
    EXPECT_TRUE(d.wait_log_count(kCutShort, 1));
    EXPECT_TRUE(d.wait_log_count(kHint, 1)) << "the user is told the recording was cut short";
    EXPECT_EQ(d.log_count(kErrorCard), 0u);
    recover(d, GetParam());
}

INSTANTIATE_TEST_SUITE_P(ServerHangsOrDies, dictation_microphone_lost, ::testing::Values(Failure::Hang, Failure::Death),
                         [](const auto& info) { return info.param == Failure::Hang ? "hangs" : "dies"; });

} // namespace
