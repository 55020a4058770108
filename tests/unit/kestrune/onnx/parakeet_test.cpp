// The Parakeet engine and its run step on synthetic model folders: scripted text, the per-frame
// bound, batches, the spacing clean-up and the load and run errors.
#include "kestrune/onnx/parakeet/parakeet.h"
#include "kestrune/onnx/run_step.h"

#include "support/log_capture.h"
#include "support/model_folder.h"
#include "support/paths.h"

#include <gtest/gtest.h>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
using common::log::Level;

ParakeetEngine load(const fs::path& dir) {
    auto e = ParakeetEngine::load(dir);
    if (!e) throw std::runtime_error(e.error().to_string());
    return std::move(*e);
}

std::vector<float> speech(std::size_t n) { return std::vector<float>(n, 0.25f); }

TEST(Parakeet, RunStepTranscribesTheScriptWithTheTenTokenBound) {
    auto engine = load(test_support::fixtures_dir() / "parakeet");
    EXPECT_EQ(engine.vocab_size, 19u);
    EXPECT_EQ(engine.blank_idx, 18u);
    auto samples = speech(16000); // + 4000 zeros = 5 frames; the fifth scripts 12 tokens
    auto text = run_step(engine, {samples, "en", false});
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, "Hello, world! one two three four five six seven eight nine ten");

    auto half = speech(8000); // 3 frames
    EXPECT_EQ(run_step(engine, {half, "auto", false}).value(), "Hello, world");
}

TEST(Parakeet, BatchItemsAreDecodedSeparatelyAndEmptyItemsGiveEmptyText) {
    auto engine = load(test_support::fixtures_dir() / "parakeet");
    std::vector<float> two(2 * 20000, 0.0f);
    for (std::size_t i = 4000; i < 20000; ++i) two[i] = two[20000 + i] = 0.1f;
    const std::int64_t lens[] = {20000, 12000};
    auto texts = engine.transcribe(two, 2, lens);
    ASSERT_TRUE(texts) << texts.error().to_string();
    EXPECT_EQ(*texts, (std::vector<std::string>{"Hello, world! one two three four five six seven eight nine ten", "Hello, world"}));

    std::vector<float> short_one(3999, 0.0f); // no encoder frame: no decoder run, empty text
    const std::int64_t len[] = {3999};
    EXPECT_EQ(engine.transcribe(short_one, 1, len).value(), std::vector<std::string>{""});

    // Without the lead-in of silence the synthetic encoder flags the input.
    auto loud = speech(8000);
    const std::int64_t loud_len[] = {8000};
    EXPECT_EQ(engine.transcribe(loud, 1, loud_len).value(), std::vector<std::string>{"BAD"});
}

TEST(Parakeet, PrefersInt8FilesAndFallsBackToPlainOnes) {
    test_support::LogCapture logs;
    auto plain = load(test_support::fixtures_dir() / "parakeet_plain");
    auto warns = logs.messages(Level::Warn, "kestrune::onnx::session");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_NE(warns[0].find("int8 model not found at "), std::string::npos);
    EXPECT_NE(warns[0].find("falling back to encoder-model.onnx"), std::string::npos);
    EXPECT_NE(warns[1].find("falling back to decoder_joint-model.onnx"), std::string::npos);
    auto samples = speech(8000);
    EXPECT_EQ(run_step(plain, {samples, "", false}).value(), "Hello, world");
    EXPECT_EQ(logs.messages(Level::Info, "kestrune::onnx::parakeet"),
              std::vector<std::string>{"Loaded vocabulary with 19 tokens, blank_idx=18"});
}

TEST(Parakeet, LoadErrors) {
    const fs::path fixture = test_support::fixtures_dir() / "parakeet";
    {
        test_support::TempDir dir;
        test_support::copy_fixture("parakeet", dir.path());
        fs::copy_file(test_support::fixtures_dir() / "parakeet_parts" / "vocab-noblank.txt", dir / "vocab.txt",
                      fs::copy_options::overwrite_existing);
        auto r = ParakeetEngine::load(dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, EngineError::Kind::Io);
        EXPECT_EQ(r.error().to_string(), "Missing <blk> token in vocabulary");
    }
    {
        test_support::TempDir dir;
        test_support::copy_fixture("parakeet", dir.path(), {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"});
        auto r = ParakeetEngine::load(dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "inference error: File at `" + (dir / "nemo128.onnx").string() + "` does not exist");
    }
    {
        test_support::TempDir dir;
        test_support::copy_fixture("parakeet", dir.path(), {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx"});
        auto r = ParakeetEngine::load(dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "No such file or directory (os error 2)");
    }
    {
        test_support::TempDir dir; // the encoder is tried first
        test_support::copy_fixture("parakeet", dir.path(), {"decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"});
        auto r = ParakeetEngine::load(dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "inference error: File at `" + (dir / "encoder-model.onnx").string() + "` does not exist");
    }
}

TEST(Parakeet, RunErrors) {
    {
        test_support::TempDir dir;
        test_support::copy_fixture("parakeet", dir.path());
        fs::copy_file(test_support::fixtures_dir() / "parakeet_parts" / "decoder_joint-no-state2.onnx",
                      dir / "decoder_joint-model.int8.onnx", fs::copy_options::overwrite_existing);
        auto engine = load(dir.path()); // loads: inputs are not checked at load
        for (std::size_t n : {16000u, 0u}) {
            auto samples = speech(n);
            auto r = run_step(engine, {samples, "", false});
            ASSERT_FALSE(r) << n;
            EXPECT_EQ(r.error().to_string(), "inference error: Missing input: input_states_2");
        }
    }
    {
        test_support::TempDir dir;
        test_support::copy_fixture("parakeet", dir.path());
        fs::copy_file(test_support::fixtures_dir() / "parakeet_parts" / "nemo128-renamed.onnx", dir / "nemo128.onnx",
                      fs::copy_options::overwrite_existing);
        auto engine = load(dir.path());
        auto samples = speech(1000);
        auto r = run_step(engine, {samples, "", false});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "inference error: Missing output: features");
    }
}

TEST(SpacingCleanup, Table) {
    struct Case { const char* joined; const char* text; };
    const Case cases[] = {
        {" Hello, world !", "Hello, world!"},
        {" two  spaces", "two spaces"},
        {"a\tword", "a word"},
        {"end ", "end"},
        {" start", "start"},
        {"\u00a0x y", "x y"},
        {"x , y", "x, y"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_spacing(c.joined), c.text) << c.joined;
}

} // namespace
