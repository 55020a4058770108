#include "llm_client/post_process.h"

namespace corvane {

std::optional<std::string> post_process_transcription(const AppSettings&, std::string_view) { return std::nullopt; }

} // namespace corvane
