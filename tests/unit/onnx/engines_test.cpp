// Loading every family through the one entry and transcribing its synthetic folder through the
// family's run step.
#include "kestrune/onnx/engines.h"

#include "support/paths.h"
#include "support/signals.h"

#include <gtest/gtest.h>

namespace {

using namespace kestrune;

TEST(OnnxEngines, EachFamilyLoadsAndRunsThroughTheEntry) {
    struct Case { OnnxFamily family; const char* folder; const char* language; const char* text; };
    const Case cases[] = {
        {OnnxFamily::Parakeet, "parakeet", "en", "Hello, world! one two three four five six seven eight nine ten"},
        {OnnxFamily::SenseVoice, "sense_voice", "zh-Hans", "你好"},
        {OnnxFamily::GigaAm, "gigaam", "auto", "привет мир мир!"},
        {OnnxFamily::Moonshine, "moonshine", "en", "Hello world \xEF\xBF\xBD"}, // 1 s: 6 tokens
        {OnnxFamily::MoonshineStreaming, "moonshine_streaming", "en", "zero three six nine twelve"},
        {OnnxFamily::Canary, "canary", "de", "hallo welt"},
        {OnnxFamily::Cohere, "cohere", "zh-Hant", "你好"},
    };
    const auto samples = test_support::sine_wave(16000);
    for (const auto& c : cases) {
        auto engine = load_onnx_engine(c.family, test_support::fixtures_dir() / c.folder);
        ASSERT_TRUE(engine) << c.folder << ": " << engine.error().to_string();
        EXPECT_EQ((*engine)->family(), c.family);
        auto text = (*engine)->run({samples, c.language, false});
        ASSERT_TRUE(text) << c.folder << ": " << text.error().to_string();
        EXPECT_EQ(*text, c.text) << c.folder;
    }
}

TEST(OnnxEngines, LoadFailuresComeBackAsEngineErrors) {
    test_support::TempDir empty;
    auto r = load_onnx_engine(OnnxFamily::GigaAm, empty.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model not found: " + (empty / "model.onnx").string());
}

} // namespace
