#include "settings_test_util.h"

#include "brand/brand.h"

#include <map>
#include <set>

using namespace corvane;

namespace {

TEST(SettingsDefaults, DefaultRecord) {
    const AppSettings s = default_app_settings();
    std::set<std::string> ids;
    for (const auto& [key, b] : s.bindings) {
        ids.insert(key);
        EXPECT_EQ(key, b.id);
        EXPECT_EQ(b.default_binding, b.current_binding);
        EXPECT_EQ(b.current_binding.empty(), key == "clear_fields") << key;
    }
    EXPECT_EQ(ids, (std::set<std::string>{"transcribe", "transcribe_with_post_process", "cancel", "cleanup_selection",
                                          "review_selection", "next_field", "previous_field", "clear_fields"}));
    EXPECT_EQ(s.bindings.at("transcribe_with_post_process").current_binding, "ctrl+shift+space");
    EXPECT_EQ(s.settings_schema_version, 2u);
    EXPECT_EQ(s.whats_new_last_seen_version, "0.9.3");
    EXPECT_EQ(s.selected_model, "");
    EXPECT_EQ(s.selected_language, "auto");
    EXPECT_TRUE(s.experimental_field_streaming);
    EXPECT_TRUE(s.experimental_typed_expander);
    EXPECT_EQ(s.keyboard_implementation, KeyboardImplementation::TovixKeys);
    EXPECT_EQ(s.cleanup_writing_mode, brand().defaults.writing_mode);
    EXPECT_EQ(s.field_next_commands, (std::vector<std::string>{"next field", "next blank"}));
    EXPECT_EQ(s.field_previous_commands, (std::vector<std::string>{"previous field", "previous blank"}));
    EXPECT_EQ(s.post_process_provider_id, "openai");
    EXPECT_EQ(s.post_process_providers.front().id, s.post_process_provider_id);
    EXPECT_EQ(s, default_app_settings());
}

TEST(SettingsDefaults, ProvidersAndPrompt) {
    const auto providers = default_post_process_providers();
    std::vector<std::string> ids, no_structured, editable;
    for (const auto& p : providers) {
        ids.push_back(p.id);
        if (!p.supports_structured_output) no_structured.push_back(p.id);
        if (p.allow_base_url_edit) editable.push_back(p.id);
        EXPECT_EQ(p.models_endpoint, "/models");
        EXPECT_FALSE(p.base_url.ends_with("/")) << p.base_url;
        EXPECT_EQ(p.base_url.starts_with("http://"), p.id == "custom") << p.base_url;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"openai", "zai", "openrouter", "anthropic", "groq", "cerebras", "bedrock_mantle", "custom"}));
    EXPECT_EQ(no_structured, (std::vector<std::string>{"anthropic", "groq", "custom"}));
    EXPECT_EQ(editable, std::vector<std::string>{"custom"});
    EXPECT_EQ(providers.back().base_url, "http://localhost:11434/v1");
    const SecretMap keys = default_post_process_api_keys();
    const TextMap models = default_post_process_models();
    ASSERT_EQ(keys.size(), 8u);
    ASSERT_EQ(models.size(), 8u);
    for (const auto& id : ids) {
        EXPECT_EQ(keys.at(id), "") << id;
        EXPECT_EQ(models.at(id), "") << id;
    }

    const auto prompts = default_post_process_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].id, "default_improve_transcriptions");
    EXPECT_EQ(prompts[0].name, "Improve Transcriptions");
    EXPECT_EQ(prompts[0].prompt.size(), 548u);
    EXPECT_TRUE(prompts[0].prompt.ends_with("Transcript:\n${output}"));
    EXPECT_EQ(std::count(prompts[0].prompt.begin(), prompts[0].prompt.end(), '\n'), 12);
}

TEST(SettingsDefaults, LanguageFromLocaleEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* language;
    } cases[] = {
        {{}, "en"},
        {{{"LANG", "en_US.UTF-8"}}, "en-US"},
        {{{"LANG", "pt_BR"}}, "pt-BR"},
        {{{"LANG", "de_DE@euro"}}, "de-DE"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LANG", "POSIX"}}, "en"},
        {{{"LANGUAGE", "fr_CA:fr"}, {"LANG", "en_US.UTF-8"}}, "fr-CA"},
        {{{"LANGUAGE", ":C:nl"}, {"LANG", "en_US.UTF-8"}}, "nl"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "sv_SE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "sv-SE"},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "it_IT.UTF-8"}, {"LANG", "en_US"}}, "it-IT"},
        {{{"LANG", "sr_RS.UTF-8@latin"}}, "sr-RS"},
    };
    for (const auto& c : cases) {
        std::string got = default_app_language([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(got, c.language);
    }
}

TEST(SettingsDefaults, BindingsMapInsert) {
    BindingsMap map;
    EXPECT_EQ(bindings_map_insert(map, "a", {"a", "1", "", "", ""}), std::nullopt);
    auto old = bindings_map_insert(map, "a", {"a", "2", "", "", ""});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->name, "1");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("a").name, "2");
}

} // namespace
