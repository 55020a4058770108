#pragma once
// The language settings of one run (or stream) of a native speech-library model.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class NativeTask { Transcribe, Translate };

// "Transcribe" / "Translate", as debug log lines write the task.
std::string_view native_task_name(NativeTask task);

struct NativeLanguageOptions {
    std::optional<std::string> language;        // none: the library detects the language
    std::optional<std::string> target_language; // "en" when translating
    NativeTask task = NativeTask::Transcribe;

    bool operator==(const NativeLanguageOptions&) const = default;
};

// language: the code chosen for the model ("auto" detects); native_languages and
// native_translation: what the library reports for the loaded model. "zh-Hans"/"zh-Hant" become
// "zh"; a code the model does not list exactly is dropped. Translation to "en" happens when asked
// for, supported, and the language is not exactly "en".
NativeLanguageOptions resolve_native_language_options(bool translation_requested, std::string_view language,
                                                      const std::vector<std::string>& native_languages,
                                                      bool native_translation);

} // namespace corvane
