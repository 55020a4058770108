// The Cohere engine on its synthetic model folders: file search, decoder input names, prompt and
// language, the decoding loop with the fed-back caches and offset, the text, and the errors.
#include "kestrune/onnx/cohere/cohere.h"

#include "kestrune/onnx/run_step.h"
#include "support/log_capture.h"
#include "support/model_folder.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kestrune;
using common::log::Level;
namespace fs = std::filesystem;

const std::vector<float> kAudio(4000, 0.5f);

CohereEngine load(const fs::path& dir) { return test_support::load_engine<CohereEngine>(dir); }

CohereOptions language(const char* code) {
    CohereOptions o;
    o.language = code;
    return o;
}

CohereOptions max_tokens(std::size_t n) {
    CohereOptions o;
    o.max_tokens = n;
    return o;
}

std::string text_of(const CohereEngine& e, CohereOptions options = {}) {
    auto r = e.transcribe(kAudio, options);
    if (!r) return "error: " + r.error().to_string();
    EXPECT_FALSE(r->segments.has_value());
    return r->text;
}

TEST(Cohere, TranscribesInThePromptLanguage) {
    auto engine = load(test_support::fixtures_dir() / "cohere");
    EXPECT_EQ(engine.audio_input_name, "audio");
    EXPECT_EQ(text_of(engine), "don't stop");
    EXPECT_EQ(text_of(engine, language("zh-Hant")), "\u4F60\u597D");
    EXPECT_EQ(text_of(engine, language("xx")), "don't stop");
    EXPECT_EQ(engine.prompt_language("zh-Hant"), "zh");
    EXPECT_EQ(engine.prompt_language("zh-Hans"), "zh");
    EXPECT_EQ(engine.prompt_language("auto"), "en");
    EXPECT_EQ(engine.prompt_language(std::nullopt), "en");
    EXPECT_EQ(engine.prompt_language("de"), "de");
    EXPECT_EQ(engine.prompt_language("xx"), "en");

    // Two generated tokens: "▁don", "▁'".
    EXPECT_EQ(text_of(engine, max_tokens(2)), "don'");
    EXPECT_EQ(text_of(engine, max_tokens(0)), "");

    test_support::LogCapture logs;
    CohereOptions translate;
    translate.translate = true;
    EXPECT_EQ(text_of(engine, translate), "don't stop");
    EXPECT_EQ(logs.messages(Level::Warn, "kestrune::onnx::cohere"),
              std::vector<std::string>{"Cohere ONNX export does not support local translation; ignoring translate=true"});

    auto empty = engine.transcribe({}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
}

TEST(Cohere, OtherExportLayoutAndInputNames) {
    auto engine = load(test_support::fixtures_dir() / "cohere_alt");
    EXPECT_EQ(engine.audio_input_name, "input_features");
    EXPECT_EQ(engine.decoder_names.self_v, "past_key_values.value");
    EXPECT_EQ(engine.decoder_names.offset, "cache_position");
    EXPECT_EQ(text_of(engine, language("zh")), "\u4F60\u597D");
    EXPECT_EQ(text_of(engine), "don't stop");
}

TEST(Cohere, ResolvesDecoderInputNames) {
    const std::vector<std::string> alt = {"input_ids", "past_key_values.key", "past_key_values.value",
                                          "encoder_kv_cache.key", "encoder_kv_cache.value", "cache_position"};
    EXPECT_EQ(resolve_input_name(alt, "tokens", {"input_ids"}), "input_ids");
    EXPECT_EQ(resolve_input_name(alt, "in_n_layer_self_k_cache", {"past_key_values", "past_key_values.key"}),
              "past_key_values.key");
    EXPECT_EQ(resolve_input_name(alt, "offset", {"cache_position"}), "cache_position");
    EXPECT_EQ(resolve_input_name({"tokens", "input_ids"}, "tokens", {"input_ids"}), "tokens");
    EXPECT_EQ(resolve_input_name({}, "offset", {"cache_position"}), "offset");
}

TEST(Cohere, VocabularyGapsAreNotErrors) {
    test_support::TempDir dir;
    test_support::copy_fixture("cohere", dir.path(), {"cohere-encoder.int8.onnx", "cohere-decoder.int8.onnx"});
    auto vocab = test_support::read_text(test_support::fixtures_dir() / "cohere" / "tokens.txt");
    auto drop = [&](std::string line) { vocab.erase(vocab.find(line), line.size()); };
    drop("<|pnc|> 5\n");
    vocab.replace(vocab.find("<|endoftext|>"), 13, "<|eot|>");
    test_support::write_file(dir / "tokens.txt", vocab);

    auto engine = load(dir.path());
    EXPECT_EQ(engine.eot_id, 3); // no "<|endoftext|>": 3
    test_support::LogCapture logs;
    EXPECT_EQ(text_of(engine), "don't stop");
    EXPECT_EQ(logs.messages(Level::Warn, "kestrune::onnx::cohere"),
              std::vector<std::string>{"Prompt token not found in vocab: <|pnc|>"});
}

TEST(Cohere, TokenText) {
    std::vector<std::string> t = {"don", " don", " '", "t", "<|nocaption|>", "<pad>", "<unk>", "<0xE2>", "<0x82>",
                                  "<0xAC>", " ", "<|", "<"};
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{{1, 2, 3}, "don't"},
                                           {{7, 8, 9}, "\u20AC"},
                                           {{7}, "\xEF\xBF\xBD"},
                                           {{0, 4, 5, 6, 10, 11, 99, -1}, "don"},
                                           {{12, 0}, "<don"}})
        EXPECT_EQ(CohereEngine::tokens_to_text(c.ids, t), c.text);
}

TEST(Cohere, LoadAndRunErrors) {
    test_support::TempDir dir;
    test_support::write_file(dir / "cohere-encoder.int4.onnx", "x");
    auto r = CohereEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (dir / "cohere-encoder.int4.onnx").string());

    test_support::copy_fixture("cohere", dir.path(), {"cohere-encoder.int8.onnx"});
    r = CohereEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (dir / "cohere-decoder.int4.onnx").string());

    test_support::copy_fixture("cohere", dir.path(), {"cohere-decoder.int8.onnx"});
    r = CohereEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (dir / "tokens.txt").string());

    // A decoder whose logits have four dimensions.
    test_support::copy_fixture("cohere", dir.path(), {"tokens.txt"});
    test_support::copy_fixture("cohere_logits_rank4", dir.path(), {"cohere-decoder.int8.onnx"});
    auto engine = load(dir.path());
    EXPECT_EQ(text_of(engine), "error: inference error: ShapeError/IncompatibleShape: incompatible shapes");
}

// ---- run step --------------------------------------------------------------------------------------

TEST(CohereRunStep, LanguageAndText) {
    EXPECT_EQ(cohere_language("auto"), std::nullopt);
    EXPECT_EQ(cohere_language("zh-Hans"), std::optional<std::string>("zh"));
    EXPECT_EQ(cohere_language("zh-Hant"), std::optional<std::string>("zh"));
    EXPECT_EQ(cohere_language("de"), std::optional<std::string>("de"));

    auto engine = load(test_support::fixtures_dir() / "cohere");
    test_support::LogCapture logs;
    auto zh = run_step(engine, {kAudio, "zh-Hant", true});
    ASSERT_TRUE(zh) << zh.error().to_string();
    EXPECT_EQ(*zh, "\u4F60\u597D");
    EXPECT_TRUE(logs.messages(Level::Warn).empty()); // translation is never asked of Cohere
    auto en = run_step(engine, {kAudio, "auto", false});
    ASSERT_TRUE(en);
    EXPECT_EQ(*en, "don't stop");
}

// ---- missing outputs -------------------------------------------------------------------------------

TEST(Cohere, MissingOutputs) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"n_layer_cross_k", "cohere-encoder.int8.onnx", "Missing expected output: n_layer_cross_k"},
        {"n_layer_cross_v", "cohere-encoder.int8.onnx", "Missing expected output: n_layer_cross_v"},
        {"out_n_layer_self_k_cache", "cohere-decoder.int8.onnx", "Missing expected output: out_n_layer_self_k_cache"},
        {"out_n_layer_self_v_cache", "cohere-decoder.int8.onnx", "Missing expected output: out_n_layer_self_v_cache"},
        {"logits", "cohere-decoder.int8.onnx", "Missing logits output"},
    };
    for (const auto& [output, file, message] : cases) {
        test_support::TempDir dir;
        test_support::copy_fixture("cohere", dir.path());
        test_support::copy_fixture_file(fs::path("cohere_missing") / output / file, dir / file);
        EXPECT_EQ(text_of(load(dir.path())), "error: inference error: " + message);
    }
}

} // namespace
