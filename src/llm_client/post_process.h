#pragma once
// The post-processing step: where a configured language-model service would rewrite a transcript
// (the dictation started with the post-processing shortcut) or a selection (before the offline
// cleanup). This build carries no such service: the step yields nothing at once, reads neither the
// settings nor the text, logs nothing and opens no connection, whatever providers, keys, models and
// prompts the settings hold. Callers keep the text they have.
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct AppSettings;

std::optional<std::string> post_process_transcription(const AppSettings& settings, std::string_view transcript);

} // namespace corvane
