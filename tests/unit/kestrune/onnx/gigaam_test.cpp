// The GigaAM engine and its run step on a synthetic model folder.
#include "kestrune/onnx/gigaam/gigaam.h"
#include "kestrune/onnx/run_step.h"

#include "support/log_capture.h"
#include "support/model_folder.h"
#include "support/paths.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
using common::log::Level;

// A 1 kHz sine: the synthetic models check that its loudest mel bin arrives where it belongs.
std::vector<float> sine(std::size_t n) { return test_support::sine_wave(n); }

GigaAmEngine load(const fs::path& dir) {
    auto e = GigaAmEngine::load(dir);
    if (!e) throw std::runtime_error(e.error().to_string());
    return std::move(*e);
}

TEST(GigaAm, TranscribesTheScriptedText) {
    auto engine = load(test_support::fixtures_dir() / "gigaam"); // the int8 file (the plain one is a decoy)
    EXPECT_EQ(engine.blank_idx, 6);
    auto samples = sine(16000);
    auto text = run_step(engine, {samples, "ru", false});
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, "привет мир мир!");
    auto silence = std::vector<float>(16000, 0.0f);
    EXPECT_EQ(run_step(engine, {silence, "", false}).value(), "BAD"); // the features really reach the model
}

TEST(GigaAm, ShortRecordings) {
    auto engine = load(test_support::fixtures_dir() / "gigaam");
    test_support::LogCapture logs;
    auto too_short = sine(319);
    EXPECT_EQ(engine.transcribe(too_short).value(), "");
    EXPECT_TRUE(logs.messages(Level::Debug, "kestrune::onnx::gigaam").empty()); // no features, no run
    auto one_frame = sine(320);
    EXPECT_EQ(engine.transcribe(one_frame).value(), "\u043f\u0440\u0438"); // "при": one output frame
    auto debug = logs.messages(Level::Debug, "kestrune::onnx::gigaam");
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0], "Mel spectrogram shape: [1, 64]");
    EXPECT_EQ(debug[1], "Log probs shape: [1, 1, 7]");
}

TEST(GigaAm, WithoutBlankTokenTheBlankIsTheVocabularySize) {
    test_support::TempDir dir;
    test_support::copy_fixture("gigaam", dir.path(), {"model.int8.onnx"});
    fs::copy_file(test_support::fixtures_dir() / "gigaam_parts" / "vocab-noblank.txt", dir / "vocab.txt");
    auto engine = load(dir.path());
    EXPECT_EQ(engine.blank_idx, 6);
    auto samples = sine(16000);
    EXPECT_EQ(run_step(engine, {samples, "", false}).value(), "привет мир мир!");
}

TEST(GigaAm, LoadErrors) {
    test_support::TempDir dir;
    test_support::copy_fixture("gigaam", dir.path(), {"model.int8.onnx"});
    auto no_vocab = GigaAmEngine::load(dir.path());
    ASSERT_FALSE(no_vocab);
    EXPECT_EQ(no_vocab.error().to_string(), "model not found: " + (dir / "vocab.txt").string());

    test_support::TempDir empty;
    test_support::copy_fixture("gigaam", empty.path(), {"vocab.txt"});
    auto no_model = GigaAmEngine::load(empty.path());
    ASSERT_FALSE(no_model);
    EXPECT_EQ(no_model.error().to_string(), "model not found: " + (empty / "model.onnx").string());

    test_support::TempDir plain;
    test_support::copy_fixture("gigaam", plain.path(), {"vocab.txt"});
    fs::copy_file(test_support::fixtures_dir() / "gigaam" / "model.onnx", plain / "model.onnx");
    auto engine = load(plain.path()); // the plain decoy loads after the warning, and fails to run
    auto samples = sine(16000);
    auto r = run_step(engine, {samples, "", false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Inference);
}

} // namespace
