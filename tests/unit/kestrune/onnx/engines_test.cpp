// Loading every family through the one entry and transcribing its synthetic folder through the
// family's run step.
#include "kestrune/onnx/engines.h"

#include "support/paths.h"
#include "support/signals.h"

#include <gtest/gtest.h>

namespace {

using namespace kestrune;

// Each family on one second and on ten seconds of audio: the synthetic models script the first
// second; to them the rest is silence, so a longer recording must still run to the end.
TEST(OnnxEngines, EachFamilyLoadsAndRunsThroughTheEntry) {
    struct Case { OnnxFamily family; const char* folder; const char* language; const char* one; const char* ten; };
    const std::string streamed = "zero three six nine twelve fifteen eighteen";
    const std::string streamed_ten = streamed + " " + streamed + " " + streamed + " " + streamed + " " + streamed + " " + streamed;
    const std::string parakeet = "Hello, world! one two three four five six seven eight nine ten";
    const Case cases[] = {
        {OnnxFamily::Parakeet, "parakeet", "en", parakeet.c_str(), parakeet.c_str()},
        {OnnxFamily::SenseVoice, "sense_voice", "zh-Hans", "你好", "你好"},
        {OnnxFamily::GigaAm, "gigaam", "auto", "привет мир мир!", "привет мир мир!"},
        {OnnxFamily::Moonshine, "moonshine", "en", "Hello world \xEF\xBF\xBD", "Hello world \u20ac"}, // 1 s: 6 tokens
        {OnnxFamily::MoonshineStreaming, "moonshine_streaming", "en", "zero three six nine twelve", streamed_ten.c_str()},
        {OnnxFamily::Canary, "canary", "de", "hallo welt", "hallo welt"},
        {OnnxFamily::Cohere, "cohere", "zh-Hant", "你好", "你好"},
    };
    const auto one = test_support::sine_wave(16000);
    const auto ten = test_support::sine_wave(160000);
    for (const auto& c : cases) {
        auto engine = load_onnx_engine(c.family, test_support::fixtures_dir() / c.folder);
        ASSERT_TRUE(engine) << c.folder << ": " << engine.error().to_string();
        EXPECT_EQ((*engine)->family(), c.family);
        for (const auto& [samples, expected] : {std::pair{&one, c.one}, std::pair{&ten, c.ten}}) {
            auto text = (*engine)->run({*samples, c.language, false});
            ASSERT_TRUE(text) << c.folder << ", " << samples->size() << " samples: " << text.error().to_string();
            EXPECT_EQ(*text, expected) << c.folder << ", " << samples->size() << " samples";
        }
    }
}

TEST(OnnxEngines, LoadFailuresComeBackAsEngineErrors) {
    test_support::TempDir empty;
    auto r = load_onnx_engine(OnnxFamily::GigaAm, empty.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (empty / "model.onnx").string());
}

} // namespace
