// The Moonshine engine on its synthetic model folders: loading, token generation with the fed-back
// cache, the length bounds, the token text, and the load errors.
#include "kestrune/onnx/moonshine/model.h"

#include "common/strict_json.h"
#include "kestrune/onnx/run_step.h"
#include "support/log_capture.h"
#include "support/model_folder.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::vector<float> audio(std::size_t n) { return std::vector<float>(n, 0.01f); }

MoonshineEngine load_fixture(const char* name) {
    return test_support::load_engine<MoonshineEngine>(test_support::fixtures_dir() / name);
}

TEST(Moonshine, TranscribesTheScriptedTokens) {
    for (const char* folder : {"moonshine", "moonshine_partial"}) {
        auto engine = load_fixture(folder);
        EXPECT_EQ(engine.variant, 7);
        auto text = engine.transcribe(audio(32000));
        ASSERT_TRUE(text) << folder << ": " << text.error().to_string();
        EXPECT_EQ(*text, "Hello world \u20AC") << folder;
    }
}

TEST(Moonshine, GenerationFollowsTheBudgetAndStopsAtTheEnd) {
    auto engine = load_fixture("moonshine");
    auto all = engine.generate_tokens(audio(32000), 100);
    ASSERT_TRUE(all) << all.error().to_string();
    EXPECT_EQ(*all, (std::vector<std::int64_t>{1, 3, 4, 5, 6, 7, 8, 9})); // the end token is not kept

    auto none = engine.generate_tokens(audio(32000), 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::vector<std::int64_t>{1});

    // One second allows 6 tokens: the euro sign is cut after two of its three bytes.
    auto cut = engine.transcribe(audio(16000));
    ASSERT_TRUE(cut) << cut.error().to_string();
    EXPECT_EQ(*cut, std::string("Hello world ") + kReplacement);
}

TEST(Moonshine, MaxLengthFollowsTheVariant) {
    struct Case {
        std::size_t samples;
        MoonshineVariant variant;
        std::size_t max_length;
    };
    for (const auto& c : std::vector<Case>{{1600, 7, 1}, {16000, 7, 6}, {16000, 5, 8}, {16000, 1, 13},
                                           {16001, 7, 7}, {1024000, 7, 384}, {0, 7, 0}}) {
        EXPECT_EQ(moonshine_max_length(c.samples, c.variant), c.max_length) << c.samples << " v" << int(c.variant);
    }
    EXPECT_EQ(moonshine_shape(6).layers, 6u);
    EXPECT_EQ(moonshine_shape(6).head_size, 36);
    EXPECT_EQ(moonshine_shape(8).layers, 8u);
    EXPECT_EQ(moonshine_shape(8).head_size, 52);
}

TEST(Moonshine, RefusesAudioOutsideTheAcceptedDuration) {
    auto engine = load_fixture("moonshine");
    for (auto [n, shown] : std::vector<std::pair<std::size_t, const char*>>{
             {1599, "0.10"}, {1024001, "64.00"}, {0, "0.00"}, {70 * 16000, "70.00"}}) {
        auto r = engine.transcribe(audio(n));
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().to_string(),
                  std::string("inference error: Audio duration must be between 0.1s and 64s, got ") + shown + "s");
    }
    EXPECT_TRUE(engine.generate_tokens(audio(1600), 1));
    EXPECT_TRUE(engine.generate_tokens(audio(1024000), 1));
}

TEST(Moonshine, TokenTextJoinsBytesAndDropsSpecialAndUnknownIds) {
    MoonshineEngine e;
    e.vocab = {{1, "<s>"},          {3, "\u2581Hel"},  {4, "lo"},     {5, "\u2581world"}, {7, "<0xE2>"},
               {8, "<0x82>"},       {9, "<0xAC>"},     {10, "<0xC3>"}, {11, "<0xA9>"},     {12, "\u2581\u2581x"},
               {0x10000, "\u2581high"}};
    e.special_ids = {1};
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{1, 3, 4, 5}, "Hello world"},
        {{7, 8, 9}, "\u20AC"},
        {{7}, kReplacement},
        {{10, 11}, "\u00E9"},
        {{10}, kReplacement},
        {{3, 99, 4}, "Hello"},
        {{12}, " x"},                     // of two leading spaces one stays
        {{0x100000000LL + 3, 4}, "Hello"}, // ids are taken by their low 32 bits
        {{1}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(e.decode_tokens(c.ids), c.text);
}

// ---- loading ---------------------------------------------------------------------------------------

class MoonshineLoad : public ::testing::Test {
protected:
    test_support::TempDir dir;
    void models() { test_support::copy_fixture("moonshine", dir.path(), {"encoder_model.onnx", "decoder_model_merged.onnx"}); }
    EngineResult<MoonshineEngine> load_with_tokenizer(std::string_view json) {
        models();
        test_support::write_file(dir / "tokenizer.json", json);
        return MoonshineEngine::load(dir.path());
    }
};

TEST_F(MoonshineLoad, MissingFilesAreReportedInOrder) {
    auto r = MoonshineEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (dir / "encoder_model.onnx").string());

    test_support::copy_fixture("moonshine", dir.path(), {"encoder_model.onnx"});
    r = MoonshineEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (dir / "decoder_model_merged.onnx").string());

    models();
    test_support::LogCapture logs;
    r = MoonshineEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (dir / "tokenizer.json").string());
    // Both sessions were built before the tokenizer was looked for.
    auto info = logs.messages(common::log::Level::Info, "kestrune::onnx::moonshine::model");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], "Loading Moonshine encoder from \"" + (dir / "encoder_model.onnx").string() + "\"...");
    EXPECT_EQ(info[1], "Loading Moonshine decoder from \"" + (dir / "decoder_model_merged.onnx").string() + "\"...");
}

// The runtime never sees the folder (it would report a damaged model): the load fails with the
// system's I/O error.
TEST_F(MoonshineLoad, AFolderNamedLikeTheEncoderIsAnIoError) {
    fs::create_directories(dir / "encoder_model.onnx");
    test_support::copy_fixture("moonshine", dir.path(), {"decoder_model_merged.onnx", "tokenizer.json"});
    auto r = MoonshineEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Io);
    EXPECT_EQ(r.error().to_string(), "Is a directory (os error 21)");
}

TEST_F(MoonshineLoad, ATokenizerThatCannotBeReadIsAConfigError) {
    models();
    fs::create_directories(dir / "tokenizer.json");
    auto r = MoonshineEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "config error: Is a directory (os error 21)");
}

TEST_F(MoonshineLoad, TokenizerJsonErrors) {
    const char* no_vocab = "config error: No vocabulary found in tokenizer.json";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", no_vocab},
        {R"({"model": {}})", no_vocab},
        {R"({"model": {"vocab": ["a"]}})", no_vocab},
        {R"({"model": {"vocab": {"a": 5.0, "b": -1, "c": "3", "d": null}}})", no_vocab},
        {R"({"model": {"vocab": {"a": 1}}} x)", ""},
        {R"({"model": {"vocab": {"a": 1})", ""},
    };
    for (const auto& [json, message] : cases) {
        auto r = load_with_tokenizer(json);
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().kind, EngineError::Kind::Config) << json;
        std::string expected = message;
        if (expected.empty()) expected = "config error: " + common::json::parse(json).error().to_string();
        EXPECT_EQ(r.error().to_string(), expected) << json;
    }
}

TEST_F(MoonshineLoad, VocabularyAndSpecialIds) {
    auto r = load_with_tokenizer(R"({"model": {"vocab": {"b": 7, "a": 7, "z": 4294967296, "n": 1.5}},
        "added_tokens": [{"id": 3, "special": true}, {"id": 4, "special": "true"}, 5,
                         {"id": 3, "special": true}, {"id": 6, "special": false}, {"id": -1, "special": true}]}
        )" "\n\t ");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->vocab.size(), 2u);
    EXPECT_EQ(r->vocab.at(7), "b"); // of two texts with one id the later one bytewise wins
    EXPECT_EQ(r->vocab.at(0), "z"); // low 32 bits
    EXPECT_EQ(r->special_ids, (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(r->variant, 7);
    EXPECT_EQ(r->encoder_input_names, (std::vector<std::string>{"input_values", "attention_mask"}));
    EXPECT_EQ(r->decoder_input_names.size(), 36u);

    for (const char* added : {R"(, "added_tokens": {"id": 3, "special": true})", ""}) {
        auto s = load_with_tokenizer(std::string(R"({"model": {"vocab": {"a": 1}})") + added + "}");
        ASSERT_TRUE(s) << s.error().to_string();
        EXPECT_TRUE(s->special_ids.empty());
    }
}

// ---- run step --------------------------------------------------------------------------------------

TEST(MoonshineRunStep, BoundsTheTokensByTheAudioLength) {
    auto engine = load_fixture("moonshine");
    test_support::LogCapture logs;
    auto one_second = run_step(engine, {audio(16000), "en", false});
    ASSERT_TRUE(one_second) << one_second.error().to_string();
    EXPECT_EQ(*one_second, std::string("Hello world ") + kReplacement);
    EXPECT_EQ(logs.messages(common::log::Level::Debug, "kestrune::onnx::moonshine::model"),
              std::vector<std::string>{"Transcribing 16000 samples (1.00s), max_length=6"});

    auto longest = run_step(engine, {audio(64 * 16000), "auto", false});
    ASSERT_TRUE(longest) << longest.error().to_string();
    EXPECT_EQ(*longest, "Hello world \u20AC");
    auto too_long = run_step(engine, {audio(70 * 16000), "auto", false});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().to_string(), "inference error: Audio duration must be between 0.1s and 64s, got 70.00s");
}

// ---- missing outputs -------------------------------------------------------------------------------

TEST(Moonshine, MissingOutputs) {
    for (auto [output, file] : std::vector<std::pair<std::string, std::string>>{
             {"last_hidden_state", "encoder_model.onnx"}, {"logits", "decoder_model_merged.onnx"}}) {
        test_support::TempDir dir;
        test_support::copy_fixture("moonshine", dir.path());
        test_support::copy_fixture_file(fs::path("moonshine_missing") / output / file, dir / file);
        auto r = test_support::load_engine<MoonshineEngine>(dir.path()).transcribe(audio(16000));
        ASSERT_FALSE(r) << output;
        EXPECT_EQ(r.error().to_string(), "inference error: Missing output: " + output);
    }
}

} // namespace
