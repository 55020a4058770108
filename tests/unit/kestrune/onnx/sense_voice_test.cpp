// The SenseVoice engine and its run step on synthetic model folders: text, segments, languages and
// inverse text normalisation, the Nano flavour, and the load errors of malformed metadata.
#include "kestrune/onnx/run_step.h"
#include "kestrune/onnx/sense_voice/sense_voice.h"

#include "support/log_capture.h"
#include "support/model_folder.h"
#include "support/paths.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

// A 1 kHz sine: the synthetic models check that its loudest mel bin arrives where it belongs.
std::vector<float> sine(std::size_t n) { return test_support::sine_wave(n); }

SenseVoiceEngine load(const fs::path& dir) {
    auto e = SenseVoiceEngine::load(dir);
    if (!e) throw std::runtime_error(e.error().to_string());
    return std::move(*e);
}

// A copy of the ordinary folder whose model file is the given variant of sense_voice_parts.
fs::path with_variant(const test_support::TempDir& dir, const char* variant) {
    test_support::copy_fixture("sense_voice", dir.path());
    fs::copy_file(test_support::fixtures_dir() / "sense_voice_parts" / (std::string(variant) + ".onnx"), dir / "model.int8.onnx",
                  fs::copy_options::overwrite_existing);
    return dir.path();
}

TEST(SenseVoice, TextAndSegments) {
    auto engine = load(test_support::fixtures_dir() / "sense_voice");
    EXPECT_FALSE(engine.is_nano);
    EXPECT_EQ(engine.neg_mean.size(), 560u);
    auto samples = sine(16000); // 98 rows, 16 stacked rows, CTC length 20
    auto r = engine.transcribe(samples, "", true);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, "don't stop");
    ASSERT_TRUE(r->segments);
    const std::vector<std::string> pieces = {"\u2581don", "\u2581'", "t", "\u2581stop"};
    const float starts[] = {0.0f, 0.18f, 0.24f, 0.36f};
    const float ends[] = {0.18f, 0.24f, 0.36f, 0.42f};
    ASSERT_EQ(r->segments->size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ((*r->segments)[k].text, pieces[k]);
        EXPECT_NEAR((*r->segments)[k].start, starts[k], 1e-6f);
        EXPECT_NEAR((*r->segments)[k].end, ends[k], 1e-6f);
    }
}

TEST(SenseVoice, LanguageAndNormalisationPrompts) {
    auto engine = load(test_support::fixtures_dir() / "sense_voice");
    auto samples = sine(16000);
    auto zh = engine.transcribe(samples, "zh", true);
    ASSERT_TRUE(zh) << zh.error().to_string();
    EXPECT_EQ(zh->text, "你好");
    ASSERT_EQ(zh->segments->size(), 3u);
    EXPECT_EQ((*zh->segments)[1].text, ""); // an id the vocabulary does not know
    EXPECT_EQ(engine.transcribe(samples, "en", false).value().text, "hello world");
    auto upper = engine.transcribe(samples, "EN", true);
    ASSERT_FALSE(upper);
    EXPECT_EQ(upper.error().to_string(), "config error: Unknown language: EN");

    // The run step maps the manager's codes and always asks for normalisation.
    struct Case { const char* code; const char* text; };
    for (auto c : {Case{"de", "don't stop"}, Case{"auto", "don't stop"}, Case{"zh-Hant", "你好"}, Case{"zh-Hans", "你好"},
                   Case{"yue", "don't stop"}, Case{"", "don't stop"}})
        EXPECT_EQ(run_step(engine, {samples, c.code, false}).value(), c.text) << c.code;
    for (auto [code, name] : std::vector<std::pair<const char*, const char*>>{
             {"zh", "zh"}, {"zh-Hans", "zh"}, {"zh-Hant", "zh"}, {"en", "en"}, {"ja", "ja"}, {"ko", "ko"}, {"yue", "yue"},
             {"de", "auto"}, {"auto", "auto"}, {"", "auto"}, {"EN", "auto"}})
        EXPECT_EQ(sense_voice_language(code), name) << code;
}

TEST(SenseVoice, LanguageKeysReplaceTheDefaultTable) {
    test_support::TempDir dir;
    auto engine = load(with_variant(dir, "langs"));
    auto samples = sine(16000);
    EXPECT_EQ(engine.transcribe(samples, "zh", true).value().text, "你好");
    for (const char* missing : {"ja", "auto"}) {
        auto r = engine.transcribe(samples, missing, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), std::string("config error: Unknown language: ") + missing);
    }
}

TEST(SenseVoice, AudioShorterThanOneWindowRunsNothing) {
    auto engine = load(test_support::fixtures_dir() / "sense_voice");
    auto samples = sine(1359); // 6 fbank rows < 7
    auto r = engine.transcribe(samples, "", true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "");
    EXPECT_FALSE(r->segments);
    EXPECT_TRUE(engine.transcribe(sine(1360), "", true)); // one stacked row
}

TEST(SenseVoice, NanoModels) {
    test_support::LogCapture logs;
    auto engine = load(test_support::fixtures_dir() / "sense_voice_nano");
    EXPECT_TRUE(engine.is_nano);
    EXPECT_TRUE(engine.neg_mean.empty());
    EXPECT_TRUE(engine.language_ids.empty());
    auto samples = sine(16000);
    auto r = engine.transcribe(samples, "whatever", false);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, "Nano works");
    ASSERT_EQ(r->segments->size(), 2u);
    EXPECT_NEAR((*r->segments)[1].start, 0.12f, 1e-6f);
    bool decoded = false;
    for (const auto& m : logs.messages(common::log::Level::Info, "kestrune::onnx::sense_voice"))
        decoded |= m == "FunASR Nano model detected, applying base64 decode to tokens";
    EXPECT_TRUE(decoded);
}

TEST(SenseVoice, ModelWithoutCmvnRunsUnnormalised) {
    test_support::TempDir dir;
    auto engine = load(with_variant(dir, "no_cmvn"));
    auto samples = sine(16000);
    EXPECT_EQ(engine.transcribe(samples, "", true).value().text, "BAD"); // the model sees raw features
}

TEST(SenseVoice, LoadErrors) {
    struct Case { const char* variant; std::string error; };
    const std::string lfr = "config error: Invalid LFR window: size ";
    const Case cases[] = {
        {"no_vocab_size", "config error: Missing required metadata key: vocab_size"},
        {"zero_shift", lfr + "7 and shift 0 must lie between 1 and 32"},
        {"huge_window", lfr + "100000 and shift 6 must lie between 1 and 32"},
        {"short_cmvn", "config error: CMVN vectors hold 10 and 560 values, fewer than the 560 features of a stacked row"},
        {"short_inv_stddev", "config error: CMVN vectors hold 560 and 559 values, fewer than the 560 features of a stacked row"},
        {"bad_blank", "config error: failed to parse 'blank_id': invalid digit found in string"},
        {"bad_floats", "config error: failed to parse floats in 'inv_stddev': cannot parse float from empty string"},
        {"bad_lang", "config error: failed to parse 'lang_en': number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        auto r = SenseVoiceEngine::load(with_variant(dir, c.variant));
        ASSERT_FALSE(r) << c.variant;
        EXPECT_EQ(r.error().to_string(), c.error) << c.variant;
    }
    test_support::TempDir no_tokens;
    test_support::copy_fixture("sense_voice", no_tokens.path(), {"model.int8.onnx"});
    EXPECT_EQ(SenseVoiceEngine::load(no_tokens.path()).error().to_string(), "model not found: " + (no_tokens / "tokens.txt").string());
    test_support::TempDir no_model;
    test_support::copy_fixture("sense_voice", no_model.path(), {"tokens.txt"});
    EXPECT_EQ(SenseVoiceEngine::load(no_model.path()).error().to_string(), "model not found: " + (no_model / "model.onnx").string());
}

} // namespace
