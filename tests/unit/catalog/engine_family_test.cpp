// The speech-model families as the rest of the program and its stored files see them: the spelling
// a family is stored and sent under, what loads its models, and the words of its failures. These
// are read by settings files, the pages and people reading logs, so they are pinned here word for
// word.
#include "catalog/builtin_models.h"
#include "catalog/engine_family.h"
#include "commands/models.h"
#include "managers/transcription/loaded_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace corvane;

namespace {

struct Family {
    EngineType type;
    const char* spelling;
    std::optional<kestrune::OnnxFamily> onnx;
    const char* run_failure;  // engine_failure_message(type, "boom")
    const char* load_failure; // engine_load_failure_message(type, "m", "boom")
};

const Family kFamilies[] = {
    {EngineType::TranscribeCpp, "TranscribeCpp", std::nullopt, "kestrune-native transcription failed: boom",
     "Failed to load whisper model m: boom"},
    {EngineType::Parakeet, "Parakeet", kestrune::OnnxFamily::Parakeet, "Parakeet transcription failed: boom",
     "Failed to load parakeet model m: boom"},
    {EngineType::Moonshine, "Moonshine", kestrune::OnnxFamily::Moonshine, "Moonshine transcription failed: boom",
     "Failed to load moonshine model m: boom"},
    {EngineType::MoonshineStreaming, "MoonshineStreaming", kestrune::OnnxFamily::MoonshineStreaming,
     "Moonshine streaming transcription failed: boom", "Failed to load moonshine streaming model m: boom"},
    {EngineType::SenseVoice, "SenseVoice", kestrune::OnnxFamily::SenseVoice, "SenseVoice transcription failed: boom",
     "Failed to load SenseVoice model m: boom"},
    {EngineType::GigaAM, "GigaAM", kestrune::OnnxFamily::GigaAm, "GigaAM transcription failed: boom",
     "Failed to load gigaam model m: boom"},
    {EngineType::Canary, "Canary", kestrune::OnnxFamily::Canary, "Canary transcription failed: boom",
     "Failed to load canary model m: boom"},
    {EngineType::Cohere, "Cohere", kestrune::OnnxFamily::Cohere, "Cohere transcription failed: boom",
     "Failed to load cohere model m: boom"},
};

TEST(engineFamily, EveryFamilyKeepsItsStoredSpellingLoaderAndMessages) {
    ASSERT_EQ(kEngineFamilies.size(), std::size(kFamilies));
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.spelling);
        const auto& d = engine_family(f.type);
        EXPECT_EQ(d.type, f.type);
        EXPECT_EQ(engine_type_name(f.type), f.spelling);
        EXPECT_EQ(d.onnx, f.onnx);
        EXPECT_EQ(engine_failure_message(f.type, "boom"), f.run_failure);
        EXPECT_EQ(engine_load_failure_message(f.type, "m", "boom"), f.load_failure);

        // The pages send and receive the same spelling.
        EXPECT_EQ(ipc::encode(f.type), f.spelling);
        auto back = ipc::decode<EngineType>(common::ojson(f.spelling));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, f.type);
    }
    EXPECT_FALSE(ipc::decode<EngineType>(common::ojson("Whisper")).has_value());
}

// A built-in model is one file when the native library loads it and a folder when an ONNX engine
// does; the table's download names say which.
TEST(engineFamily, BuiltInModelsAreFoldersExactlyWhenAnOnnxEngineLoadsThem) {
    std::set<EngineType> seen;
    for (const auto& m : builtin_models("https://host.test")) {
        SCOPED_TRACE(m.id);
        seen.insert(m.engine_type);
        const bool archive = m.source.url() && m.source.url()->url.ends_with(".tar.gz");
        EXPECT_EQ(m.is_directory, archive);
        EXPECT_EQ(m.is_directory, engine_family(m.engine_type).onnx.has_value());
    }
    EXPECT_EQ(seen.size(), kEngineFamilies.size()) << "every family has a built-in model";
}

} // namespace
