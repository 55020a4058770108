#pragma once
// The speech-model families this program runs, one descriptor each: the engine type, the spelling
// that is stored and sent to the pages, what loads the family's models, and the names its failures
// carry. The engine type, its spellings, the loaders' choice and the failure messages all read this
// table: a new family is its engine in kestrune/ and one line of CORVANE_ENGINE_FAMILIES.
#include "kestrune/onnx/family.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

// The native speech library loads the family's models (as opposed to one of kestrune's ONNX engines).
inline constexpr std::optional<kestrune::OnnxFamily> kNativeSpeechLibrary = std::nullopt;

// X(type, what loads it, the engine in "<…> transcription failed: <cause>",
//   the model in "Failed to load <…> model <id>: <cause>").
// The type's own name is its stored spelling. Append only: a type's position is its number.
#define CORVANE_ENGINE_FAMILIES(X)                                                                  \
    X(TranscribeCpp, kNativeSpeechLibrary, "kestrune-native", "whisper")                           \
    X(Parakeet, kestrune::OnnxFamily::Parakeet, "Parakeet", "parakeet")                             \
    X(Moonshine, kestrune::OnnxFamily::Moonshine, "Moonshine", "moonshine")                         \
    X(MoonshineStreaming, kestrune::OnnxFamily::MoonshineStreaming, "Moonshine streaming", "moonshine streaming") \
    X(SenseVoice, kestrune::OnnxFamily::SenseVoice, "SenseVoice", "SenseVoice")                     \
    X(GigaAM, kestrune::OnnxFamily::GigaAm, "GigaAM", "gigaam")                                     \
    X(Canary, kestrune::OnnxFamily::Canary, "Canary", "canary")                                     \
    X(Cohere, kestrune::OnnxFamily::Cohere, "Cohere", "cohere")

// The engine family that loads a model.
enum class EngineType {
#define CORVANE_ENGINE_TYPE(type, loader, run_name, load_name) type,
    CORVANE_ENGINE_FAMILIES(CORVANE_ENGINE_TYPE)
#undef CORVANE_ENGINE_TYPE
};

struct EngineFamily {
    EngineType type;
    std::string_view spelling; // in stored records, model lists and the pages
    // The ONNX engine that loads the family's model folders; kNativeSpeechLibrary: the native
    // speech library loads its model files.
    std::optional<kestrune::OnnxFamily> onnx;
    std::string_view run_name;
    std::string_view load_name;

    // The native library runs only the model architectures it supports; an ONNX engine runs its
    // family's models everywhere.
    constexpr bool native() const { return !onnx; }
    // A model of the family is a folder of files (the ONNX engines) rather than one file.
    constexpr bool model_is_folder() const { return onnx.has_value(); }
};

inline constexpr auto kEngineFamilies = std::to_array<EngineFamily>({
#define CORVANE_ENGINE_FAMILY_ROW(type, loader, run_name, load_name) {EngineType::type, #type, loader, run_name, load_name},
    CORVANE_ENGINE_FAMILIES(CORVANE_ENGINE_FAMILY_ROW)
#undef CORVANE_ENGINE_FAMILY_ROW
});

constexpr const EngineFamily& engine_family(EngineType type) { return kEngineFamilies[static_cast<std::size_t>(type)]; }

constexpr std::string_view engine_type_name(EngineType type) { return engine_family(type).spelling; }

// Every type's spelling, in the order of the types' numbers.
inline constexpr auto kEngineTypeSpellings = [] {
    std::array<std::string_view, kEngineFamilies.size()> spellings{};
    for (std::size_t i = 0; i < spellings.size(); ++i) spellings[i] = kEngineFamilies[i].spelling;
    return spellings;
}();

} // namespace corvane
