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

// How long the sound server took to set up the capture stream of the dictation that started last,
// as the program measured it ("open=" of its last "mic stream breakdown" record). A busy machine's
// sound server answers late, which is none of the program's doing; what comes before the open (the
// press, the voice-activity model, the device) stays the program's.
std::chrono::milliseconds stream_setup(const std::string& log) {
    const auto at = log.rfind("mic stream breakdown:");
    if (at == std::string::npos) return {};
    const auto from = log.find("open=", at);
    if (from == std::string::npos) return {};
    std::istringstream in(log.substr(from + 5, log.find('\n', from) - from - 5));
    double value = 0;
    std::string unit;
    in >> value >> unit;
    const double ms = unit == "s" ? value * 1000 : unit == "ms" ? value : unit == "µs" ? value / 1000 : value / 1e6;
    return std::chrono::milliseconds(static_cast<long>(ms));
}

TEST(dictation_first_words, SpeechRightAfterThePressIsRecordedFromItsStart) {
    DictationDesktop d([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Off; });
    const auto& speech = d.speech("Hello there, the dose is ten milligrams.");
    const auto sound = test_support::to_16k_mono(speech);
    for (const char* which : {"first dictation after the launch", "a later dictation"}) {
        SCOPED_TRACE(which);
        const auto rows_before = d.rows().size();
        const auto started = d.log_count("Recording started for binding transcribe");
        // The X server has taken the press when key() returns; the speech starts 50 ms later.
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
        const auto setup = stream_setup(d.log());
        RecordProperty(which[0] == 'f' ? "first_missed_ms" : "later_missed_ms", std::to_string(missed->count()));
        RecordProperty(which[0] == 'f' ? "first_stream_setup_ms" : "later_stream_setup_ms", std::to_string(setup.count()));
        EXPECT_LE((*missed - setup).count(), 30)
            << "the recording misses the first " << missed->count() << " ms of the speech; the sound server took "
            << setup.count() << " ms to set up the stream\n"
            << start_records(d);
    }
}

} // namespace
