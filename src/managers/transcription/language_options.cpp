#include "managers/transcription/language_options.h"

#include <algorithm>

namespace corvane {

std::string_view native_task_name(NativeTask task) {
    return task == NativeTask::Translate ? "Translate" : "Transcribe";
}

NativeLanguageOptions resolve_native_language_options(bool translation_requested, std::string_view language,
                                                      const std::vector<std::string>& native_languages,
                                                      bool native_translation) {
    NativeLanguageOptions out;
    if (language != "auto") {
        std::string code(language == "zh-Hans" || language == "zh-Hant" ? std::string_view("zh") : language);
        if (std::find(native_languages.begin(), native_languages.end(), code) != native_languages.end())
            out.language = std::move(code);
    }
    if (translation_requested && native_translation && out.language != std::optional<std::string>("en")) {
        out.target_language = "en";
        out.task = NativeTask::Translate;
    }
    return out;
}

} // namespace corvane
