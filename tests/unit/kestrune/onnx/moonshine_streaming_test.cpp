// The Moonshine streaming engine on its synthetic model folder: the frontend's carried state across
// chunks, encoder and adapter, cross keys and values, the decoder loop and its budget, the token
// text, streaming_config.json and tokenizer.bin, and the load errors.
#include "kestrune/onnx/moonshine/streaming.h"

#include "common/strict_json.h"
#include "kestrune/onnx/run_step.h"
#include "support/log_capture.h"
#include "support/model_folder.h"
#include "support/ort_format.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

constexpr const char* kInvalid = "config error: Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0";

MoonshineStreamingEngine load_fixture(const fs::path& dir = test_support::fixtures_dir() / "moonshine_streaming") {
    return test_support::load_engine<MoonshineStreamingEngine>(dir);
}

std::string transcribe(const MoonshineStreamingEngine& e, std::size_t samples) {
    auto ids = e.transcribe(std::vector<float>(samples, 0.0f));
    if (!ids) return "error: " + ids.error().to_string();
    return e.tokens_to_text(*ids);
}

TEST(MoonshineStreaming, TranscribesWithTheCarriedFrontendState) {
    auto engine = load_fixture();
    EXPECT_EQ(engine.config.vocab_size, engine.tokens.size());
    // The index of every third 1280-sample chunk, read from the frames that the carried state
    // produced, until the decoder reads past the last frame and ends.
    EXPECT_EQ(transcribe(engine, 16000), "zero three six nine twelve");
    // 39680 samples: 31 chunks, 11 words within a budget of 17; the names cycle after "twenty".
    EXPECT_EQ(transcribe(engine, 39680), "zero three six nine twelve fifteen eighteen zero three six nine");
    // 1280 + 1280 + 40 samples: 4 + 4 + 0 frames.
    EXPECT_EQ(transcribe(engine, 2600), "zero");
}

TEST(MoonshineStreaming, MaxSeqLenBoundsTheDecoder) {
    test_support::TempDir dir;
    test_support::copy_fixture("moonshine_streaming", dir.path());
    auto config = test_support::read_text(dir / "streaming_config.json");
    config.replace(config.find("\"max_seq_len\": 448"), 18, "\"max_seq_len\": 2");
    test_support::write_file(dir / "streaming_config.json", config);
    auto engine = load_fixture(dir.path());
    EXPECT_EQ(engine.config.max_seq_len, 2u);
    EXPECT_EQ(transcribe(engine, 16000), "zero three");
}

TEST(MoonshineStreaming, NoMemoryFrameGivesNoTokens) {
    auto engine = load_fixture();
    for (std::size_t n : {0u, 1u, 299u}) {
        auto ids = engine.transcribe(std::vector<float>(n, 0.0f));
        ASSERT_TRUE(ids) << ids.error().to_string();
        EXPECT_TRUE(ids->empty()) << n;
    }
}

TEST(MoonshineStreaming, StepBudget) {
    const std::vector<std::tuple<std::size_t, std::uint64_t, std::size_t>> cases = {
        {16000, 448, 7}, {24000, 448, 10}, {32000, 448, 13}, {160000, 448, 65},
        {1, 448, 1},     {1200000, 448, 448}, {1200000, 512, 488}, {0, 448, 0},
    };
    for (auto [n, max_seq, steps] : cases) EXPECT_EQ(moonshine_streaming_step_budget(n, max_seq), steps) << n;
}

TEST(MoonshineStreaming, TokenText) {
    auto engine = load_fixture();
    auto id = [&](std::string_view piece) {
        for (std::size_t i = 0; i < engine.tokens.size(); ++i)
            if (engine.tokens[i] == piece) return static_cast<std::int64_t>(i);
        throw std::runtime_error("no such token");
    };
    const std::int64_t one = id("\u2581one"), two = id("\u2581two");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{one, two}, "one two"},
        {{id("<unk>"), id("<s>"), one, id("</s>"), id("<0x41>")}, "one"},
        {{one, id("<>"), id("<")}, "one<><"},
        {{one, 9999, -1, id("")}, "one"},
        {{one, id("\xe2\x82"), two}, "one\xEF\xBF\xBD two"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(engine.tokens_to_text(c.ids), c.text);
}

TEST(StreamingConfig, ReadsIntegersAndRefusesMissingSizes) {
    const std::string base = R"("depth": 2, "decoder_dim": 4, "vocab_size": 30)";
    auto max_seq = [&](std::string extra) -> std::string {
        auto c = parse_streaming_config("{" + base + extra + "}");
        return c ? std::to_string(c->max_seq_len) : c.error().to_string();
    };
    EXPECT_EQ(max_seq(""), "448");
    EXPECT_EQ(max_seq(R"(, "max_seq_len": 0)"), "448");
    EXPECT_EQ(max_seq(R"(, "max_seq_len": 512.0)"), "448");
    EXPECT_EQ(max_seq(R"(, "max_seq_len": 512)"), "512");
    EXPECT_EQ(max_seq(R"(, "max_seq_len": 600, "max_seq_len": 700)"), "700");

    auto eos = [&](std::string value) {
        auto c = parse_streaming_config("{" + base + R"(, "eos_id": )" + value + "}");
        return c ? c->eos_id : 12345u;
    };
    EXPECT_EQ(eos("9223372036854775807"), 9223372036854775807u);
    EXPECT_EQ(eos("9223372036854775808"), 0u); // beyond 2^63 - 1: absent
    EXPECT_EQ(eos("-5"), 0u);                  // negative: absent
    EXPECT_EQ(eos("\"5\""), 0u);

    for (const char* text : {"[]", "{}", R"({"depth": 6.0, "decoder_dim": 4, "vocab_size": 3})",
                             R"({"depth": "6", "decoder_dim": 4, "vocab_size": 3})",
                             R"({"depth": -6, "decoder_dim": 4, "vocab_size": 3})",
                             R"({"depth": 6, "decoder_dim": 4, "vocab_size": 0})"}) {
        auto c = parse_streaming_config(text);
        ASSERT_FALSE(c) << text;
        EXPECT_EQ(c.error().to_string(), kInvalid) << text;
    }

    auto huge = parse_streaming_config("{" + base + R"(, "head_dim": 4611686018427387904})");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().to_string(),
              "config error: Invalid streaming config: head_dim = 4611686018427387904 is out of range (at most 65536)");

    const std::string broken = "{" + base + "} x";
    auto bad = parse_streaming_config(broken);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "config error: " + common::json::parse(broken).error().to_string());
}

TEST(StreamingTokenizer, LengthPrefixedRecords) {
    using T = std::vector<std::string>;
    auto parse = [](std::string bytes) { return parse_streaming_tokenizer(bytes); };
    EXPECT_EQ(parse(std::string("\x00\x03" "abc", 5)), (T{"", "abc"}));
    EXPECT_EQ(parse(std::string("\x80\x00", 2)), (T{""}));
    EXPECT_EQ(parse("\x81\x01" + std::string(129, 'x')), (T{std::string(129, 'x')}));
    EXPECT_EQ(parse("\x02" "ab" "\x90"), (T{"ab"}));        // a lone high byte at the end
    EXPECT_EQ(parse("\x02" "ab" "\x05" "abc"), (T{"ab"}));  // a record cut short
    EXPECT_EQ(parse(""), T{});
    EXPECT_EQ(parse("\x05" "ab"), T{});
}

// ---- loading ---------------------------------------------------------------------------------------

class MoonshineStreamingLoad : public ::testing::Test {
protected:
    test_support::TempDir dir;
    void all() { test_support::copy_fixture("moonshine_streaming", dir.path()); }
    std::string load_error() {
        auto r = MoonshineStreamingEngine::load(dir.path());
        return r ? "loaded" : r.error().to_string();
    }
};

TEST_F(MoonshineStreamingLoad, MissingFiles) {
    EXPECT_EQ(load_error(), "model not found: " + (dir / "streaming_config.json").string());
    test_support::copy_fixture("moonshine_streaming", dir.path(), {"streaming_config.json"});
    EXPECT_EQ(load_error(), "model not found: " + (dir / "frontend.ort").string());

    all();
    fs::remove(dir / "encoder.onnx");
    EXPECT_EQ(load_error(), "model not found: " + (dir / "encoder.ort").string());

    all();
    fs::remove(dir / "tokenizer.bin");
    test_support::LogCapture logs;
    EXPECT_EQ(load_error(), "model not found: " + (dir / "tokenizer.bin").string());
    // All five sessions were built before.
    EXPECT_EQ(logs.messages(common::log::Level::Info, "kestrune::onnx::moonshine::streaming").size(), 5u);

    test_support::write_file(dir / "tokenizer.bin", "");
    EXPECT_EQ(load_error(), "config error: No tokens found in tokenizer.bin");
}

TEST_F(MoonshineStreamingLoad, ConfigurationErrorsComeBeforeAnySession) {
    all();
    test_support::write_file(dir / "streaming_config.json", "{}");
    test_support::LogCapture logs;
    EXPECT_EQ(load_error(), kInvalid);
    EXPECT_TRUE(logs.messages(common::log::Level::Info, "kestrune::onnx::moonshine::streaming").empty());

    test_support::write_file(dir / "streaming_config.json", "{\"depth\": \"\xff\"}");
    EXPECT_EQ(load_error(), "stream did not contain valid UTF-8");

    fs::remove(dir / "streaming_config.json");
    fs::create_directories(dir / "streaming_config.json");
    EXPECT_EQ(load_error(), "Is a directory (os error 21)");
    fs::remove(dir / "streaming_config.json");
    all();
    fs::remove(dir / "tokenizer.bin");
    fs::create_directories(dir / "tokenizer.bin");
    EXPECT_EQ(load_error(), "Is a directory (os error 21)");
}

TEST_F(MoonshineStreamingLoad, OrtFilesArePreferred) {
    all();
    test_support::save_as_ort_format(dir / "encoder.onnx", dir / "encoder.ort");
    test_support::write_file(dir / "encoder.onnx", "not a model");
    test_support::LogCapture logs;
    auto engine = load_fixture(dir.path());
    EXPECT_EQ(transcribe(engine, 16000), "zero three six nine twelve");
    auto info = logs.messages(common::log::Level::Info, "kestrune::onnx::moonshine::streaming");
    ASSERT_EQ(info.size(), 6u);
    EXPECT_EQ(info[1], "Loading streaming model component: " + (dir / "encoder.ort").string());
    EXPECT_EQ(info[5], "Loaded streaming model from \"" + dir.path().string() + "\"");

    // A broken .ort file fails the load; the .onnx beside it is not tried.
    all();
    test_support::write_file(dir / "encoder.ort", "not a model");
    auto r = MoonshineStreamingEngine::load(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Inference);
}

// ---- run step --------------------------------------------------------------------------------------

TEST(MoonshineStreamingRunStep, GivesTheText) {
    auto engine = load_fixture();
    std::vector<float> samples(16000, 0.0f);
    auto text = run_step(engine, {samples, "de", true});
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, "zero three six nine twelve");
}

// ---- faulty components -----------------------------------------------------------------------------

TEST(MoonshineStreaming, FaultyComponents) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"features", "frontend"},     {"sample_buffer_out", "frontend"}, {"sample_len_out", "frontend"},
        {"conv1_buffer_out", "frontend"}, {"conv2_buffer_out", "frontend"}, {"frame_count_out", "frontend"},
        {"encoded", "encoder"},       {"memory", "adapter"},           {"k_cross", "cross_kv"},
        {"v_cross", "cross_kv"},      {"out_k_self", "decoder_kv"},    {"out_v_self", "decoder_kv"},
        {"logits", "decoder_kv"},
    };
    const auto base = load_fixture();
    // The engine with one component taken from another folder.
    auto with = [&](const fs::path& folder, const std::string& component) {
        MoonshineStreamingEngine e = base;
        auto session = load_streaming_component(test_support::fixtures_dir() / folder, component);
        if (!session) throw std::runtime_error(session.error().to_string());
        OnnxSession* slot = component == "frontend" ? &e.frontend
                            : component == "encoder" ? &e.encoder
                            : component == "adapter" ? &e.adapter
                            : component == "cross_kv" ? &e.cross_kv
                                                      : &e.decoder_kv;
        *slot = std::move(*session);
        return e;
    };
    for (const auto& [output, component] : cases)
        EXPECT_EQ(transcribe(with(fs::path("moonshine_streaming_missing") / output, component), 2600),
                  "error: inference error: Missing output: " + output);
    // A carried conv1 buffer that comes back shorter is padded with zeros (chunk k then sums to 8k),
    // one that comes back longer is cut to its first d_model_frontend × 4 values (12k).
    EXPECT_EQ(transcribe(with("moonshine_streaming_conv1_short", "frontend"), 16000), "zero eight sixteen three eleven");
    EXPECT_EQ(transcribe(with("moonshine_streaming_conv1_long", "frontend"), 16000), "zero twelve three fifteen six");
    EXPECT_EQ(transcribe(with("moonshine_streaming_short_encoder", "encoder"), 2600),
              "error: inference error: Encoder window misaligned: start=0, new_frames=8, total=7");
}

} // namespace
