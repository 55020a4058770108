// Recordings longer than the engine takes in one run: cut at the speaker's pauses (the real
// voice-activity model), transcribed piece by piece through the real engine code and joined.
#include "audio_toolkit/audio/wav_reader.h"
#include "phrases/field_stream.h"
#include "managers/transcription/long_audio.h"
#include "managers/transcription/native_backends.h"
#include "managers/transcription/transcription_manager.h"

#include "support/native_testbuild.h"
#include "support/paths.h"
#include "support/transcription_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using corvane::AudioPiece;
using corvane::EngineType;

constexpr std::size_t kRate = 16000;
constexpr std::size_t kFrame = 480;

std::size_t seconds(double s) { return std::size_t(std::lround(s * kRate)); }

// The spoken sentence of the fixtures, scaled to reach `peak` at its loudest.
std::vector<float> sentence_at(float peak) {
    auto samples = corvane::audio_toolkit::read_wav_samples(test_support::fixtures_dir() / "speech_16k.wav");
    EXPECT_TRUE(samples) << samples.error();
    float loudest = 0;
    for (float x : *samples) loudest = std::max(loudest, std::abs(x));
    for (float& x : *samples) x = x / loudest * peak;
    return *samples;
}

void append(std::vector<float>& audio, const std::vector<float>& more) { audio.insert(audio.end(), more.begin(), more.end()); }
void append_silence(std::vector<float>& audio, double s) { audio.resize(audio.size() + seconds(s), 0.0f); }

// The sentence said again and again at one loudness, 0.25 s between, for at most `length` seconds.
void append_talk(std::vector<float>& audio, float peak, double length) {
    const auto sentence = sentence_at(peak);
    const std::size_t end = audio.size() + seconds(length);
    while (audio.size() + sentence.size() <= end) {
        append(audio, sentence);
        append_silence(audio, 0.25);
    }
}

// Speech flags of a frame list written as text: '#' speech, '.' pause.
std::vector<bool> frames(std::string_view pattern) {
    std::vector<bool> out;
    for (char c : pattern) out.push_back(c == '#');
    return out;
}

TEST(LongRecordings, PiecesAreCutInThePausesAndWithinTheLimit) {
    struct Row {
        const char* name;
        std::size_t total, limit;
        std::string speech;
        std::vector<AudioPiece> pieces;
    } rows[] = {
        {"within the limit", 10 * kFrame, 10 * kFrame, "##########", {{0, 4800}}},
        // A pause in the second half of the stretch wins over cutting at the limit.
        {"one pause", 16 * kFrame, 10 * kFrame, "######..########", {{0, 3360}, {3360, 7680}}},
        // Of two pauses in the second half, the longer one; the cut in its middle.
        {"longer pause", 16 * kFrame, 10 * kFrame, "#####.#...######", {{0, 4080}, {4080, 7680}}},
        // A pause in the first half only is still better than a cut through speech.
        {"pause early", 150 * kFrame, 100 * kFrame, std::string(40, '#') + ".." + std::string(108, '#'),
         {{0, 19680}, {19680, 56000}, {56000, 72000}}},
        // No pause at all: at the limit.
        {"no pause", 25 * kFrame, 10 * kFrame, std::string(25, '#'), {{0, 4800}, {4800, 9600}, {9600, 12000}}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(corvane::split_at_pauses(r.total, r.limit, frames(r.speech)), r.pieces) << r.name;

    // No cut leaves less than a second behind: the last stretch is kept whole.
    const auto pieces = corvane::split_at_pauses(seconds(64.5), seconds(64), std::vector<bool>(seconds(64.5) / kFrame, true));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], (AudioPiece{0, seconds(63.5)}));
    EXPECT_EQ(pieces[1], (AudioPiece{seconds(63.5), seconds(64.5)}));
}

TEST(LongRecordings, SeparatelyTranscribedPiecesGetOneSpaceBetween) {
    struct Row {
        std::string text, piece, joined;
    } rows[] = {
        {"", "first", "first"},
        {"first", "second", "first second"},
        {"first", " second", "first second"},
        {"first ", "second", "first second"},
        {"first", "", "first"},
    };
    for (auto r : rows) {
        corvane::append_transcript_piece(r.text, r.piece);
        EXPECT_EQ(r.text, r.joined);
    }
}

// The manager on one model made from a fixture, cutting long recordings at the pauses the real
// voice-activity model finds.
struct LongRecordingRig {
    LongRecordingRig(EngineType type, const std::filesystem::path& fixture) {
        models->put(test_support::fixture_model(dir / "models", "long", type, fixture));
        corvane::TranscriptionEnv env;
        env.settings = settings.reader();
        env.start_idle_watcher = false;
        corvane::AppDirs dirs;
        dirs.resource_dir = test_support::source_dir();
        env.pause_detector = corvane::silero_pause_detector(dirs);
        manager = *corvane::TranscriptionManager::create(models, env);
        EXPECT_TRUE(manager->load_model("long"));
    }
    test_support::TempDir dir;
    std::shared_ptr<test_support::FakeModels> models = std::make_shared<test_support::FakeModels>(dir / "models");
    test_support::SettingsBox settings;
    std::shared_ptr<corvane::TranscriptionManager> manager;
};

// 150 s of talk in three stretches of about 41 s, each at its own loudness, with 2.5 s pauses
// between them: no two stretches fit in the 64 s Moonshine takes, so each piece must be one whole
// stretch, cut in the pauses around it.
TEST(LongRecordings, AMoonshineDictationOf150SecondsGivesItsWholeText) {
    LongRecordingRig rig(EngineType::Moonshine, test_support::fixtures_dir() / "moonshine_pieces");
    std::vector<float> audio;
    append_silence(audio, 1.0);
    for (float peak : {0.2f, 0.4f, 0.6f}) {
        if (peak > 0.2f) append_silence(audio, 2.5);
        append_talk(audio, peak, 45.0);
    }
    ASSERT_LE(audio.size(), seconds(150));
    audio.resize(seconds(150), 0.0f);

    auto text = rig.manager->transcribe(audio);
    ASSERT_TRUE(text) << text.error();
    // A piece cut through speech would read "CUT"; a piece beyond the limit would fail.
    EXPECT_EQ(*text, "one two three");
}

// A native model that takes at most 10 s a run: three sentences with pauses between them, one run
// each, in order; the pieces' texts joined with the spacing of streamed text.
TEST(LongRecordings, ANativeModelWithAnInputLimitGetsPiecesWithinIt) {
    const auto& native = test_support::use_native_testbuild();
    native.reset();
    LongRecordingRig rig(EngineType::TranscribeCpp, test_support::fixtures_dir() / "transcription" / "ten_seconds.gguf");
    std::vector<float> audio;
    append_silence(audio, 0.5);
    for (int i = 0; i < 3; ++i) {
        if (i) append_silence(audio, 2.0);
        append(audio, sentence_at(0.5f));
    }
    append_silence(audio, 0.5);
    ASSERT_GT(audio.size(), seconds(20));
    ASSERT_LT(audio.size(), seconds(22));

    auto text = rig.manager->transcribe(audio);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "first piece second piece third piece.");
    EXPECT_EQ(native.call_count("transcribe_run"), 3);
}

} // namespace
