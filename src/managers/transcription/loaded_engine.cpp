#include "managers/transcription/loaded_engine.h"

#include <fmt/core.h>

#include <algorithm>

namespace corvane {

std::optional<std::size_t> engine_input_limit(const LoadedEngine& engine) {
    if (engine.onnx) return engine.onnx->max_samples();
    if (!engine.native) return std::nullopt;
    auto caps = engine.native->model()->capabilities();
    if (!caps || caps->max_samples == 0) return std::nullopt;
    return std::size_t(std::min<std::uint64_t>(caps->max_samples, kestrune::native::kMaxNativeSamples));
}

std::string engine_failure_message(EngineType type, std::string_view cause) {
    return fmt::format("{} transcription failed: {}", engine_family(type).run_name, cause);
}

std::string native_session_failure_message(std::string_view id, std::string_view cause) {
    return fmt::format("Failed to create session for whisper model {}: {}", id, cause);
}

std::string engine_load_failure_message(EngineType type, std::string_view id, std::string_view cause) {
    return fmt::format("Failed to load {} model {}: {}", engine_family(type).load_name, id, cause);
}

} // namespace corvane
