// Dictation without a voice-activity detector: a copy of the built program whose voice-activity
// model is missing, or is no model, on a private desktop. The microphone opens all the same and the
// dictations record their whole sound and are transcribed; the log names the cause once, and the
// overlay tells the user at each dictation that silence trimming is off.
#include "support/dictation_desktop.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using test_support::DictationDesktop;

constexpr std::string_view kModel = "models/silero_vad_v4.onnx";

struct Case {
    const char* name;
    void (*break_model)(const fs::path& resources);
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class dictationWithoutDetector : public ::testing::TestWithParam<Case> {};

TEST_P(dictationWithoutDetector, TheMicrophoneRecordsUnfilteredAndTheUserIsTold) {
    test_support::TempDir folder;
    const auto program = test_support::copy_of_program(folder / "program", GetParam().break_model);
    DictationDesktop d([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Off; },
                       DictationDesktop::kDictationModel, {}, program);
    d.dictate_toggle();
    d.dictate_toggle();
    const auto rows = d.rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.text, DictationDesktop::kDictated);
    EXPECT_EQ(d.log_count("overlay 'error'"), 0u) << "no microphone problem";
    EXPECT_EQ(d.log_count("Silence trimming is off, recordings keep all their sound: Failed to create SileroVad: "), 1u)
        << "the cause, named once\n" << d.log();
    EXPECT_EQ(d.log_count("overlay hint 'silenceTrimmingOff'"), 2u) << "said at each dictation";
}

INSTANTIATE_TEST_SUITE_P(
    Model, dictationWithoutDetector,
    ::testing::Values(Case{"missing", [](const fs::path& resources) { fs::remove(resources / kModel); }},
                      Case{"corrupt", [](const fs::path& resources) { std::ofstream(resources / kModel) << "no model"; }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
