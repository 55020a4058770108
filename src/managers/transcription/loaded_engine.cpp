#include "managers/transcription/loaded_engine.h"

#include <fmt/core.h>

#include <algorithm>

namespace corvane {

std::optional<kestrune::OnnxFamily> onnx_family(EngineType type) {
    using F = kestrune::OnnxFamily;
    switch (type) {
    case EngineType::TranscribeCpp: return std::nullopt;
    case EngineType::Parakeet: return F::Parakeet;
    case EngineType::Moonshine: return F::Moonshine;
    case EngineType::MoonshineStreaming: return F::MoonshineStreaming;
    case EngineType::SenseVoice: return F::SenseVoice;
    case EngineType::GigaAM: return F::GigaAm;
    case EngineType::Canary: return F::Canary;
    case EngineType::Cohere: return F::Cohere;
    }
    return std::nullopt;
}

std::optional<std::size_t> engine_input_limit(const LoadedEngine& engine) {
    if (engine.onnx) return engine.onnx->max_samples();
    if (!engine.native) return std::nullopt;
    auto caps = engine.native->model()->capabilities();
    if (!caps || caps->max_samples == 0) return std::nullopt;
    return std::size_t(std::min<std::uint64_t>(caps->max_samples, kestrune::native::kMaxNativeSamples));
}

std::string engine_failure_message(EngineType type, std::string_view cause) {
    switch (type) {
    case EngineType::TranscribeCpp: return fmt::format("kestrune-native transcription failed: {}", cause);
    case EngineType::Parakeet: return fmt::format("Parakeet transcription failed: {}", cause);
    case EngineType::Moonshine: return fmt::format("Moonshine transcription failed: {}", cause);
    case EngineType::MoonshineStreaming: return fmt::format("Moonshine streaming transcription failed: {}", cause);
    case EngineType::SenseVoice: return fmt::format("SenseVoice transcription failed: {}", cause);
    case EngineType::GigaAM: return fmt::format("GigaAM transcription failed: {}", cause);
    case EngineType::Canary: return fmt::format("Canary transcription failed: {}", cause);
    case EngineType::Cohere: return fmt::format("Cohere transcription failed: {}", cause);
    }
    return std::string(cause);
}

std::string native_session_failure_message(std::string_view id, std::string_view cause) {
    return fmt::format("Failed to create session for whisper model {}: {}", id, cause);
}

std::string engine_load_failure_message(EngineType type, std::string_view id, std::string_view cause) {
    switch (type) {
    case EngineType::TranscribeCpp: return fmt::format("Failed to load whisper model {}: {}", id, cause);
    case EngineType::Parakeet: return fmt::format("Failed to load parakeet model {}: {}", id, cause);
    case EngineType::Moonshine: return fmt::format("Failed to load moonshine model {}: {}", id, cause);
    case EngineType::MoonshineStreaming: return fmt::format("Failed to load moonshine streaming model {}: {}", id, cause);
    case EngineType::SenseVoice: return fmt::format("Failed to load SenseVoice model {}: {}", id, cause);
    case EngineType::GigaAM: return fmt::format("Failed to load gigaam model {}: {}", id, cause);
    case EngineType::Canary: return fmt::format("Failed to load canary model {}: {}", id, cause);
    case EngineType::Cohere: return fmt::format("Failed to load cohere model {}: {}", id, cause);
    }
    return std::string(cause);
}

} // namespace corvane
