// The first words of a dictation: the built program on a private desktop, a microphone that runs in
// real time (what it hears while nobody records is lost), and speech that starts 50 ms after the
// key press. The recording must begin as soon after the press as the sound server lets any client
// record, in the first dictation after a launch as in a later one: the time from the press to the
// recording's first sample is measured in the saved recording, and only the sound server's own
// capture start-up, as a bare client begun at the same press meets it, is excused.
//
// The program reaches its sound server through a link that is slow to accept connections (100 ms
// each), as a busy machine's server is: whatever a press asks of the server that could have been
// asked before it shows as lost speech, beyond what a busy machine's jitter hides. The program is
// launched several times and the middle of the first dictations' delays is judged, as is the middle
// of as many later dictations'.
#include "support/bare_capture.h"
#include "support/dictation_desktop.h"
#include "support/scoped_env.h"
#include "support/slow_server_link.h"
#include "support/speech_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <sstream>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;
using std::chrono::milliseconds;

constexpr auto kSpeechAfterPress = milliseconds(50);
constexpr milliseconds kConnectionDelay{100};
// What the program may take beyond the sound server's start-up: the press's way from the X server to
// the program's key thread and its coordinator, the question which microphone is the system default
// (a round trip on the connection it keeps), and a chunk of the microphone, each of which waits for a
// core when every core is busy (70 ms then, against 10-40 ms on a quiet machine). Less than one more
// connection of the slow link, which a first dictation that connects anew takes on top.
constexpr auto kProgramShare = milliseconds(90);
static_assert(kProgramShare < kConnectionDelay);
constexpr int kLaunches = 3;
constexpr int kAttempts = 3;

// The program's records of how its dictations started, for failure messages.
std::string start_records(const DictationDesktop& d) {
    return d.log_lines_with({"start-path", "Recording started", "mic stream breakdown", "mic worker init",
                             "Microphone prepared", "first captured chunk", "TranscribeAction::start called"});
}

// One dictation whose speech starts 50 ms after the press: how much later than a bare client's (begun
// at the press, through the same way to the server) the recording's first sample came. Both are
// found in what they recorded, so that what the microphone's pipe still held when each started
// counts alike. None when the bare client's recording does not hold the speech either: the sound
// server fed it late or broken (a machine whose every core is busy), so the dictation measures
// nothing and is made again.
std::optional<milliseconds> dictate_and_compare(DictationDesktop& d, const std::string& server, const std::vector<std::uint8_t>& speech,
                                 const std::vector<float>& sound, std::string& trace) {
    constexpr milliseconds kFailed{10'000};
    const auto rows_before = d.rows().size();
    const auto started = d.log_count("Recording started for binding transcribe");
    // The X server has taken the press when key_down() returns.
    d.key_down("ctrl+space");
    const auto press = std::chrono::steady_clock::now();
    d.pulse().play_at(speech, press + kSpeechAfterPress);
    auto bare = std::async(std::launch::async, [&] { return test_support::bare_capture(server, milliseconds(1000)); });
    d.key_up("ctrl+space");
    EXPECT_TRUE(d.wait_log_count("Recording started for binding transcribe", started + 1));
    d.pulse().wait_heard();
    d.key("ctrl+space");
    EXPECT_TRUE(eventually([&] { return d.rows().size() == rows_before + 1; }, std::chrono::seconds(30)));
    const auto bare_recording = bare.get();
    EXPECT_TRUE(bare_recording) << "a bare client records from the server";
    if (d.rows().size() != rows_before + 1 || !bare_recording) return kFailed;
    const auto row = d.rows().back();
    EXPECT_EQ(row.text, DictationDesktop::kDictated) << "the transcript of the recording";
    const auto program_start =
        test_support::recording_start_in(test_support::read_wav_mono(d.recordings_dir() / row.file_name), sound);
    const auto bare_start = test_support::recording_start_in(test_support::to_16k_mono(bare_recording->sound), sound);
    if (!bare_start) {
        trace += "the sound server did not play the speech whole; made again\n";
        return std::nullopt;
    }
    EXPECT_TRUE(program_start) << "the speech is in the recording";
    if (!program_start) return kFailed;
    // From the press to each recording's first sample.
    const auto program_began = kSpeechAfterPress + *program_start;
    const auto bare_began = kSpeechAfterPress + *bare_start;
    trace += "began " + std::to_string(program_began.count()) + " ms after the press; a bare client's recording " +
             std::to_string(bare_began.count()) + " ms\n";
    return program_began - bare_began;
}

milliseconds middle(std::vector<milliseconds> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Microphone {
    const char* name;
    std::optional<std::string> chosen; // none: the system default
};
void PrintTo(const Microphone& m, std::ostream* os) { *os << m.name; }

class dictation_first_words : public ::testing::TestWithParam<Microphone> {};

TEST_P(dictation_first_words, TheFirstDictationAfterALaunchRecordsAsSoonAsALaterOne) {
    DictationDesktop d([](corvane::AppSettings& s) {
        s.live_typing = corvane::LiveTypingMode::Off;
        s.selected_microphone = GetParam().chosen;
        s.history_limit = 100; // every dictation keeps its row: each is found as the newest one
    });
    const auto& speech = d.speech("Hello there, the dose is ten milligrams.");
    const auto sound = test_support::to_16k_mono(speech);
    test_support::SlowServerLink link(d.pulse().address(), d.session().home() / "slow-sound-server", kConnectionDelay);
    d.set_sound_server(link.address(), link.client_config());
    test_support::ScopedEnv bare_client_config;
    bare_client_config.set("PULSE_CLIENTCONFIG", link.client_config().string());
    ASSERT_TRUE(test_support::bare_capture_startup(link.address())) << "a bare client reaches the server"; // its first use
    std::string trace;
    // A dictation that measured nothing is made again, a first one after another launch.
    const auto measured = [&](const std::string& what, const std::function<void()>& before) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            before();
            trace += what + ": ";
            if (auto over = dictate_and_compare(d, link.address(), speech, sound, trace)) return *over;
        }
        ADD_FAILURE() << "the sound server never played the speech whole in " << kAttempts << " tries";
        return milliseconds(10'000);
    };
    std::vector<milliseconds> first;
    for (int launch = 1; launch <= kLaunches; ++launch)
        first.push_back(measured("launch " + std::to_string(launch) + ", first dictation", [&] {
            // The user presses once the program has started, not within its first tenth of a second.
            const auto prepared = d.log_count("Microphone prepared");
            d.restart_program();
            EXPECT_TRUE(d.wait_log_count("Microphone prepared", prepared + 1));
        }));
    // Later dictations are judged as the first ones are, by the middle of as many: one dictation on a
    // machine whose every core is busy can take one more connection's time with nothing to mend (seen
    // at a load average of 41: 240 ms over the bare client once, between dictations well inside).
    std::vector<milliseconds> later;
    for (int i = 1; i <= kLaunches; ++i) later.push_back(measured("later dictation " + std::to_string(i), [] {}));
    RecordProperty("first_over_server_ms", std::to_string(middle(first).count()));
    RecordProperty("later_over_server_ms", std::to_string(middle(later).count()));
    RecordProperty("dictations", trace);
    EXPECT_LE(middle(first), kProgramShare) << "the first dictations after a launch record late\n"
                                            << trace << start_records(d);
    EXPECT_LE(middle(later), kProgramShare) << "later dictations record late\n" << trace << start_records(d);
}

INSTANTIATE_TEST_SUITE_P(Microphone, dictation_first_words,
                         ::testing::Values(Microphone{"systemDefault", std::nullopt},
                                           Microphone{"chosenByName", "VemtraTestMic"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
