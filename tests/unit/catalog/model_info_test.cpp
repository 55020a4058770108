#include "catalog/builtin_models.h"
#include "catalog/model_info.h"
#include "commands/models.h"

#include "common/json_out.h"

#include <gtest/gtest.h>

using namespace corvane;

using Langs = std::vector<std::string>;

TEST(ModelInfo, NormalizeLanguageList) {
    struct Case {
        Langs in, out;
    };
    for (const auto& c : std::vector<Case>{
             {{"en", "zh-Hans", "zh-Hant", "zh", "en"}, {"en", "zh"}},
             {{"zh-CN", "zh"}, {"zh-CN", "zh"}},
             {{"ZH-HANS", "zh-hant"}, {"ZH-HANS", "zh-hant"}},
             {{}, {}},
         })
        EXPECT_EQ(normalize_language_list(c.in), c.out);
}

TEST(ModelInfo, ResolveModelLanguage) {
    struct Case {
        const char* requested;
        Langs model;
        bool allow_auto;
        const char* expected;
    };
    for (const auto& c : std::vector<Case>{
             {"fr", {"en", "fr-CA"}, false, "fr-CA"},
             {"fr-BE", {"fr"}, false, "fr"},
             {"en-GB", {"en"}, false, "en"},
             {"en", {"en-US"}, false, "en-US"},
             {"zh-Hant", {"zh"}, false, "zh-Hant"},
             {"zh-TW", {"zh-Hans"}, false, "zh-Hans"},
             {"de", {"en", "fr"}, true, "auto"},
             {"de", {"en", "fr"}, false, "en"},
             {"de", {"fr", "zh-Hans"}, false, "fr"},
             {"de", {"zh-Hant", "ja"}, false, "zh"},
             {"auto", {"en-US", "de"}, false, "en-US"},
             {"auto", {"en-US", "de"}, true, "auto"},
             {"auto", {}, false, "auto"},
             {"auto", {}, true, "auto"},
             {"xx", {}, false, "xx"},
         })
        EXPECT_EQ(resolve_model_language(c.requested, c.model, c.allow_auto), c.expected)
            << c.requested << " allow_auto=" << c.allow_auto;
}

TEST(ModelInfo, JsonFormOfABuiltInRowWithoutDigest) {
    ModelInfo m = builtin_models("https://host.test").front();
    m.source = ModelSource{ModelSource::Url{"https://host.test/ggml-small.bin", std::nullopt}};
    m.supported_languages = {"en", "de"};
    EXPECT_EQ(common::dump_compact(corvane::ipc::encode(m)),
              R"({"id":"small","name":"Whisper Small","description":"Fast and fairly accurate.","filename":"ggml-small.bin",)"
              R"("source":{"Url":{"url":"https://host.test/ggml-small.bin","sha256":null}},"size_mb":465,"is_downloaded":false,)"
              R"("is_downloading":false,"partial_size":0,"is_directory":false,"engine_type":"TranscribeCpp","accuracy_score":0.6,)"
              R"("speed_score":0.85,"supports_translation":true,"is_recommended":false,"supported_languages":["en","de"],)"
              R"("supports_language_selection":true,"is_custom":false,"is_bundled":false,"supports_streaming":false,)"
              R"("supports_language_detection":true,"is_runnable":true})");
}

TEST(ModelInfo, JsonFormOfTheOtherSources) {
    ModelInfo local;
    local.engine_type = EngineType::MoonshineStreaming;
    auto j = corvane::ipc::encode(local);
    EXPECT_EQ(j["source"], "Local");
    EXPECT_EQ(j["engine_type"], "MoonshineStreaming");
    ModelInfo hub;
    hub.source = ModelSource{ModelSource::HuggingFace{"keldra/x-gguf", "main"}};
    EXPECT_EQ(common::dump_compact(corvane::ipc::encode(hub)["source"]), R"({"HuggingFace":{"repo_id":"keldra/x-gguf","revision":"main"}})");
    EXPECT_EQ(corvane::ipc::encode(hub).size(), 22u);
}

TEST(ModelInfo, BuiltInTable) {
    auto rows = builtin_models("https://host.test");
    ASSERT_EQ(rows.size(), 16u);
    int recommended = 0;
    for (const auto& m : rows) {
        const auto* url = m.source.url();
        ASSERT_TRUE(url) << m.id;
        EXPECT_TRUE(url->url.starts_with("https://host.test/")) << m.id;
        ASSERT_TRUE(url->sha256) << m.id;
        EXPECT_EQ(url->sha256->size(), 64u) << m.id;
        EXPECT_FALSE(m.supports_streaming) << m.id;
        recommended += m.is_recommended;
    }
    EXPECT_EQ(recommended, 1);
    EXPECT_EQ(rows[6].id, "parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(rows[6].is_recommended);
    EXPECT_EQ(rows[6].source.url()->url, "https://host.test/parakeet-v3-int8.tar.gz");
    EXPECT_EQ(rows[6].filename, "parakeet-tdt-0.6b-v3-int8");
    EXPECT_EQ(rows[0].supported_languages.size(), 100u);
    EXPECT_EQ(rows[0].supported_languages.back(), "yue");
    EXPECT_EQ(rows[14].supported_languages.size(), 25u);
}
