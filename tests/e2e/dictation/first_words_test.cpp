// The first words of a dictation: the built program on a private desktop, a microphone that runs in
// real time (what it hears while nobody records is lost), and speech that starts 50 ms after the
// key press. The saved recording must hold the speech from its start, in the first dictation after
// the launch (when the voice-activity model may still be loading) and in a later one.
#include "support/dictation_desktop.h"
#include "support/speech_audio.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;

constexpr auto kSpeechAfterPress = std::chrono::milliseconds(50);

// The program's records of how its dictations started, for failure messages.
std::string start_records(const DictationDesktop& d) {
    std::string out;
    std::istringstream in(d.log());
    for (std::string line; std::getline(in, line);)
        if (line.find("start-path") != std::string::npos || line.find("Recording started") != std::string::npos ||
            line.find("mic stream breakdown") != std::string::npos || line.find("mic worker init") != std::string::npos ||
            line.find("Cmd::Start") != std::string::npos || line.find("first captured chunk") != std::string::npos ||
            line.find("TranscribeAction::start called") != std::string::npos || line.find("shortcut") != std::string::npos)
            out += line + "\n";
    return out;
}

TEST(dictation_first_words, SpeechRightAfterThePressIsRecordedFromItsStart) {
    DictationDesktop d([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Off; });
    const auto& speech = d.speech("Hello there, the dose is ten milligrams.");
    const auto sound = test_support::to_16k_mono(speech);
    for (const char* which : {"first dictation after the launch", "a later dictation"}) {
        SCOPED_TRACE(which);
        const auto rows_before = d.rows().size();
        const auto started = d.log_count("Recording started for binding transcribe");
        // xdotool has sent the press when it returns; the speech starts 50 ms later.
        d.key("ctrl+space");
        d.pulse().play_at(speech, std::chrono::steady_clock::now() + kSpeechAfterPress);
        ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", started + 1));
        d.pulse().wait_heard();
        d.key("ctrl+space");
        ASSERT_TRUE(eventually([&] { return d.rows().size() == rows_before + 1; }, std::chrono::seconds(30)));
        const auto row = d.rows().back();
        EXPECT_EQ(row.text, DictationDesktop::kDictated) << "the transcript of the recording";
        const auto recording = test_support::read_wav_mono(d.recordings_dir() / row.file_name);
        const auto missed = test_support::start_missed(recording, sound);
        ASSERT_TRUE(missed) << "the speech is in the recording";
        RecordProperty(which[0] == 'f' ? "first_missed_ms" : "later_missed_ms", std::to_string(missed->count()));
        EXPECT_LE(missed->count(), 30) << "the recording misses the first " << missed->count() << " ms of the speech\n"
                                       << start_records(d);
    }
}

} // namespace
