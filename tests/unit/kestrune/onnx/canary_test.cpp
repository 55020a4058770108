// The Canary engine on its synthetic model folder: file choice, vocabulary, variant, prompt,
// decoding with the fed-back memory, the text, and the error tables.
#include "kestrune/onnx/canary/canary.h"
#include "kestrune/onnx/canary/decoder.h"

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

const std::vector<float> kAudio(8000, 0.25f);

CanaryEngine load(const fs::path& dir) { return test_support::load_engine<CanaryEngine>(dir); }

std::string text_of(const CanaryEngine& e, std::optional<std::string_view> language, bool translate) {
    auto r = e.transcribe(kAudio, language, translate);
    return r ? r->text : "error: " + r.error().to_string();
}

// The fixture's vocabulary cut to `entries` lines.
std::string vocab_with(std::size_t entries) {
    auto full = test_support::read_text(test_support::fixtures_dir() / "canary" / "vocab.txt");
    std::size_t pos = 0;
    for (std::size_t i = 0; i < entries; ++i) pos = full.find('\n', pos) + 1;
    return full.substr(0, pos);
}

TEST(Canary, LoadsTheFolderAndTranscribesByLanguage) {
    const fs::path dir = test_support::fixtures_dir() / "canary";
    test_support::LogCapture logs;
    auto engine = load(dir);
    EXPECT_EQ(engine.variant, CanaryVariant::V2);
    EXPECT_EQ(engine.vocab.size, 10000u);
    auto info = logs.messages(Level::Info, "kestrune::onnx");
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Loading Canary encoder from \"" + (dir / "encoder-model.int8.onnx").string() + "\"..."),
              info.end());
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Loading Canary decoder from \"" + (dir / "decoder-model.onnx").string() + "\"..."),
              info.end());
    ASSERT_FALSE(info.empty());
    EXPECT_TRUE(info.back().starts_with("Canary model loaded in ")) << info.back();
    EXPECT_TRUE(info.back().ends_with(" (variant: V2, vocab: 10000 tokens)")) << info.back();

    EXPECT_EQ(text_of(engine, std::nullopt, false), "hello world< 20");
    EXPECT_EQ(text_of(engine, "auto", true), "hello world< 20");
    EXPECT_EQ(text_of(engine, "de", false), "hallo welt");
    EXPECT_EQ(text_of(engine, "de", true), "hello world< 20"); // translated: the target language is en
    EXPECT_EQ(text_of(engine, "fr", false), "bonjour monde");
    EXPECT_EQ(text_of(engine, "es", false), ""); // the prompt alone: all of it control tokens
    test_support::LogCapture repeat_logs;
    EXPECT_EQ(text_of(engine, "it", false), "hello hello hello hello hello hello hello hello"); // the ninth is dropped
    EXPECT_EQ(repeat_logs.messages(Level::Warn, "kestrune::decode::greedy").size(), 1u);
    EXPECT_EQ(text_of(engine, "xx", false), "error: config error: Prompt token not found in vocabulary: <|xx|>");
}

TEST(Canary, FlashVocabularyAsksForNoInverseTextNormalisation) {
    test_support::TempDir dir;
    test_support::copy_fixture("canary", dir.path(), {"nemo128.onnx", "encoder-model.int8.onnx", "decoder-model.onnx"});
    test_support::write_file(dir / "vocab.txt", vocab_with(9999));
    auto engine = load(dir.path());
    EXPECT_EQ(engine.variant, CanaryVariant::Flash);
    EXPECT_EQ(text_of(engine, "en", false), "hello world< twenty");
}

TEST(Canary, LanguagesAndPrompt) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(CanaryEngine::languages(std::nullopt, false), (P{"en", "en"}));
    EXPECT_EQ(CanaryEngine::languages("auto", false), (P{"en", "en"}));
    EXPECT_EQ(CanaryEngine::languages("de", false), (P{"de", "de"}));
    EXPECT_EQ(CanaryEngine::languages("de", true), (P{"de", "en"}));
    EXPECT_EQ(CanaryEngine::languages("auto", true), (P{"en", "en"}));

    std::unordered_map<std::string, std::int64_t> ids;
    std::int64_t next = 0;
    for (const char* t : {"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", "<|en|>", "<|de|>",
                          "<|pnc|>", "<|nopnc|>", "<|itn|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>"})
        ids[t] = next++;
    EXPECT_EQ(CanaryEngine::build_prompt(ids, "de", "en", true, false).value(),
              (std::vector<std::int64_t>{0, 1, 2, 4, 3, 5, 8, 9, 10}));
    EXPECT_EQ(CanaryEngine::build_prompt(ids, "en", "en", false, true).value(),
              (std::vector<std::int64_t>{0, 1, 2, 3, 3, 6, 7, 9, 10}));
}

TEST(Canary, TokenText) {
    CanaryVocab v;
    v.id_to_token = {{0, "<|en|>"}, {1, "\u2581hello"}, {2, "<"}, {3, "<unk>"}, {4, "<0x41>"}, {5, "<|"}};
    EXPECT_EQ(canary_tokens_to_text(std::vector<std::int64_t>{0, 1, 2, 3, 4, 99, 5}, v), "hello<<unk><0x41>");
    EXPECT_EQ(canary_tokens_to_text(std::vector<std::int64_t>{0}, v), "");
}

TEST(CanaryVocab, StrictReader) {
    test_support::TempDir dir;
    const fs::path path = dir / "vocab.txt";
    struct Case {
        std::string text;
        std::string error; // empty: loads
    };
    const std::vector<Case> cases = {
        {"hello world 12\n<|endoftext|> 3\n", ""},
        {"hello\n<|endoftext|> 3\n", "Invalid vocab line 1: missing space separator"},
        {"a 1x\n", "Invalid token ID on line 1: invalid digit found in string"},
        {"\n  \r\nhello\n", "Invalid vocab line 3: missing space separator"},
        {"a -\n", "Invalid token ID on line 1: invalid digit found in string"},
        {"a 18446744073709551615\n", "Invalid token ID on line 1: number too large to fit in target type"},
        {"a 4000000000\n", "token id 4000000000 in " + path.string() + " is above the limit of 1000000"},
        {"a 1\nb 2\n", "Vocabulary missing required <|endoftext|> token"},
        {"\xff 1\n", "Failed to read vocab file: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        test_support::write_file(path, c.text);
        auto v = CanaryVocab::load(path);
        if (c.error.empty()) {
            ASSERT_TRUE(v) << v.error().to_string();
            EXPECT_EQ(v->token_to_id.at("hello world"), 12);
            EXPECT_EQ(v->eot_id, 3);
        } else {
            ASSERT_FALSE(v) << c.text;
            EXPECT_EQ(v.error().to_string(), "config error: " + c.error) << c.text;
        }
    }
    auto missing = CanaryVocab::load(dir / "none.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "config error: Failed to read vocab file: No such file or directory (os error 2)");
    fs::create_directories(dir / "folder.txt");
    auto folder = CanaryVocab::load(dir / "folder.txt");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), "config error: Failed to read vocab file: Is a directory (os error 21)");
}

TEST(Canary, LoadAndDecoderErrors) {
    test_support::TempDir dir;
    auto r = CanaryEngine::load(dir / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (dir / "absent").string());

    // A vocabulary without the end-of-text token fails the load even when every line is valid.
    test_support::copy_fixture("canary", dir.path(), {"nemo128.onnx", "encoder-model.int8.onnx", "decoder-model.onnx"});
    test_support::write_file(dir / "vocab.txt", "a 1\n");
    r = CanaryEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "config error: Vocabulary missing required <|endoftext|> token");

    // A decoder whose memory input has free layer and position dimensions.
    test_support::copy_fixture("canary", dir.path(), {"vocab.txt"});
    test_support::copy_fixture("canary_bad_mems", dir.path(), {"decoder-model.onnx"});
    auto engine = load(dir.path());
    EXPECT_EQ(text_of(engine, "en", false),
              "error: inference error: decoder_mems has dynamic num_layers (-1) or hidden_dim (1024); expected fixed");
}

// ---- run step --------------------------------------------------------------------------------------

TEST(CanaryRunStep, SourceAndTargetLanguage) {
    auto engine = load(test_support::fixtures_dir() / "canary");
    auto text = [&](std::string_view language, bool translate) {
        auto r = run_step(engine, {kAudio, language, translate});
        return r ? *r : "error: " + r.error().to_string();
    };
    EXPECT_EQ(text("auto", false), "hello world< 20");
    EXPECT_EQ(text("de", false), "hallo welt");
    EXPECT_EQ(text("de", true), "hello world< 20");
    EXPECT_EQ(text("zh-Hant", false), "error: config error: Prompt token not found in vocabulary: <|zh-Hant|>");
}

// ---- missing outputs -------------------------------------------------------------------------------

TEST(Canary, MissingOutputs) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"features", "nemo128.onnx", "Missing features output"},
        {"features_lens", "nemo128.onnx", "Missing features_lens output"},
        {"encoder_embeddings", "encoder-model.int8.onnx", "Missing encoder_embeddings output"},
        {"encoder_mask", "encoder-model.int8.onnx", "Missing encoder_mask output"},
        {"decoder_hidden_states", "decoder-model.onnx", "Missing decoder_hidden_states output"},
        {"logits", "decoder-model.onnx", "Failed to extract logits: missing output \"logits\""},
    };
    for (const auto& [output, file, message] : cases) {
        test_support::TempDir dir;
        test_support::copy_fixture("canary", dir.path());
        test_support::copy_fixture_file(fs::path("canary_missing") / output / file, dir / file);
        EXPECT_EQ(text_of(load(dir.path()), "en", false), "error: inference error: " + message);
    }
}

} // namespace
