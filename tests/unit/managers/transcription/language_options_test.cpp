#include "managers/transcription/language_options.h"
#include "managers/transcription/model_state_event.h"

#include <gtest/gtest.h>

namespace {

using corvane::NativeLanguageOptions;
using corvane::NativeTask;

TEST(NativeLanguageOptions, Table) {
    const std::vector<std::string> zh_en{"en", "zh", "fr"};
    struct Row {
        bool translate;
        const char* language;
        std::vector<std::string> languages;
        bool supported;
        NativeLanguageOptions expected;
    } rows[] = {
        {false, "auto", zh_en, true, {std::nullopt, std::nullopt, NativeTask::Transcribe}},
        {false, "zh-Hant", zh_en, false, {"zh", std::nullopt, NativeTask::Transcribe}},
        {false, "zh-Hans", {"en"}, false, {std::nullopt, std::nullopt, NativeTask::Transcribe}},
        {false, "de", zh_en, false, {std::nullopt, std::nullopt, NativeTask::Transcribe}},
        {false, "fr", {}, false, {std::nullopt, std::nullopt, NativeTask::Transcribe}},
        {true, "en", zh_en, true, {"en", std::nullopt, NativeTask::Transcribe}},
        {true, "auto", zh_en, true, {std::nullopt, "en", NativeTask::Translate}},
        {true, "fr", zh_en, true, {"fr", "en", NativeTask::Translate}},
        {true, "fr", zh_en, false, {"fr", std::nullopt, NativeTask::Transcribe}},
        {true, "de", zh_en, true, {std::nullopt, "en", NativeTask::Translate}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(corvane::resolve_native_language_options(r.translate, r.language, r.languages, r.supported), r.expected)
            << r.language << " translate=" << r.translate;
}

TEST(ModelStateEvent, KeysInOrderWithNulls) {
    auto j = corvane::ModelStateEvent{"loading_failed", "m1", std::nullopt, "Model not downloaded"}.to_json();
    EXPECT_EQ(j.dump(), R"({"event_type":"loading_failed","model_id":"m1","model_name":null,"error":"Model not downloaded"})");
}

} // namespace
