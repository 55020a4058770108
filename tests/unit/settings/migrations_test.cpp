#include "settings_test_util.h"

#include "support/log_capture.h"

using namespace corvane;
using settings_test::node;
using settings_test::object_with;

namespace {

// Every key that apply_settings_migrations looks at, present and current.
constexpr std::string_view kCurrent =
    R"("onboarding_completed":false,"whats_new_last_seen_version":"0.9.3","settings_schema_version":2,"overlay_style":"live")";

struct MigrationCase {
    const char* name;
    std::string stored;
    bool applied;
    std::function<void(const AppSettings&)> check;
};

TEST(SettingsMigrations, ApplySettingsMigrations) {
    settings_test::TempSecrets secrets;
    const std::vector<MigrationCase> cases = {
        {"store from before the migrations",
         object_with(R"("selected_model":"m","transcribe_gpu_device":1,"transcribe_accelerator":"gpu","update_checks_enabled":false,"overlay_position":"none")"),
         true,
         [](const AppSettings& s) {
             EXPECT_TRUE(s.onboarding_completed);
             EXPECT_EQ(s.whats_new_last_seen_version, "");
             EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Auto);
             EXPECT_EQ(s.transcribe_gpu_device, -1);
             EXPECT_TRUE(s.update_checks_enabled);
             EXPECT_EQ(s.settings_schema_version, 2u);
             EXPECT_EQ(s.overlay_style, OverlayStyle::None);
             EXPECT_EQ(s.overlay_position, OverlayPosition::Bottom);
         }},
        {"version 1 keeps the device",
         object_with(R"("settings_schema_version":1,"selected_model":"m","transcribe_gpu_device":1,"transcribe_accelerator":"gpu","update_checks_enabled":false)"),
         true,
         [](const AppSettings& s) {
             EXPECT_EQ(s.transcribe_gpu_device, 1);
             EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Gpu);
             EXPECT_TRUE(s.update_checks_enabled);
             EXPECT_EQ(s.settings_schema_version, 2u);
         }},
        {"version 0 with device 0",
         object_with(R"("settings_schema_version":0,"transcribe_gpu_device":0,"transcribe_accelerator":"cpu")"), true,
         [](const AppSettings& s) {
             EXPECT_EQ(s.transcribe_gpu_device, 0);
             EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Cpu);
         }},
        {"later version, every key present",
         object_with(std::string(kCurrent).replace(kCurrent.find(":2,"), 3, ":3,") +
                     R"(,"update_checks_enabled":false,"transcribe_gpu_device":4)"),
         false,
         [](const AppSettings& s) {
             EXPECT_EQ(s.settings_schema_version, 3u);
             EXPECT_FALSE(s.update_checks_enabled);
             EXPECT_EQ(s.transcribe_gpu_device, 4);
         }},
        {"current store", object_with(kCurrent), false, [](const AppSettings&) {}},
        {"position top without style", object_with(R"("overlay_position":"top")"), true,
         [](const AppSettings& s) { EXPECT_EQ(s.overlay_style, OverlayStyle::Live); }},
        {"no position and no style", object_with(""), true,
         [](const AppSettings& s) { EXPECT_EQ(s.overlay_style, OverlayStyle::Live); }},
        {"onboarding missing with no model", object_with(R"("selected_model":"","onboarding_completed_x":true)"), true,
         [](const AppSettings& s) { EXPECT_FALSE(s.onboarding_completed); }},
        {"null counts as present", object_with(R"("settings_schema_version":2,"overlay_style":{"minimal":null},"onboarding_completed":true,"whats_new_last_seen_version":"1.0")"),
         false,
         [](const AppSettings& s) {
             EXPECT_EQ(s.overlay_style, OverlayStyle::Minimal);
             EXPECT_EQ(s.whats_new_last_seen_version, "1.0");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto raw = node(c.stored);
        auto s = app_settings_from_value(raw, secrets.box);
        ASSERT_TRUE(s) << s.error().to_string();
        EXPECT_EQ(apply_settings_migrations(*s, raw), c.applied);
        c.check(*s);
        // Written back, the store needs no migration any more.
        auto again = app_settings_from_value(*common::json::from_document(app_settings_to_value(*s, secrets.box).value()), secrets.box);
        ASSERT_TRUE(again);
        EXPECT_FALSE(apply_settings_migrations(*again, *common::json::from_document(app_settings_to_value(*s, secrets.box).value())));
        EXPECT_EQ(*again, *s);
    }
}

TEST(SettingsMigrations, ArrayFormLacksEveryKey) {
    AppSettings s = default_app_settings();
    s.selected_model = "m";
    s.onboarding_completed = false;
    EXPECT_TRUE(apply_settings_migrations(s, node("[]")));
    EXPECT_TRUE(s.onboarding_completed);
    EXPECT_EQ(s.whats_new_last_seen_version, "");
    EXPECT_EQ(s.overlay_style, OverlayStyle::Live);
}

TEST(SettingsMigrations, EnsureProviders) {
    test_support::LogCapture logs;
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> stored;
        bool changed;
        std::function<void(const AppSettings&)> check;
    };
    const auto defaults = default_post_process_providers();
    const std::vector<Case> cases = {
        {"default record", [](AppSettings&) {}, false, [](const AppSettings&) {}},
        {"empty list gets all eight in order", [](AppSettings& s) { s.post_process_providers.clear(); }, true,
         [&](const AppSettings& s) { EXPECT_EQ(s.post_process_providers, defaults); }},
        {"a foreign provider stays first",
         [](AppSettings& s) { s.post_process_providers = {{"mine", "Mine", "http://m", true, std::nullopt, false}}; }, true,
         [&](const AppSettings& s) {
             ASSERT_EQ(s.post_process_providers.size(), 9u);
             EXPECT_EQ(s.post_process_providers[0].id, "mine");
             EXPECT_EQ(std::vector(s.post_process_providers.begin() + 1, s.post_process_providers.end()), defaults);
         }},
        {"structured output flag follows the default, base url stays",
         [](AppSettings& s) {
             s.post_process_providers[0].supports_structured_output = false;
             s.post_process_providers[0].base_url = "https://proxy.example/v1";
         },
         true,
         [](const AppSettings& s) {
             EXPECT_TRUE(s.post_process_providers[0].supports_structured_output);
             EXPECT_EQ(s.post_process_providers[0].base_url, "https://proxy.example/v1");
         }},
        {"keys and models are added, never altered",
         [](AppSettings& s) {
             s.post_process_api_keys = {{"openai", "sk-1"}};
             s.post_process_models = {{"openai", ""}, {"gone", "m"}};
         },
         true,
         [](const AppSettings& s) {
             EXPECT_EQ(s.post_process_api_keys.at("openai"), "sk-1");
             EXPECT_EQ(s.post_process_api_keys.at("groq"), "");
             EXPECT_EQ(s.post_process_api_keys.size(), 8u);
             EXPECT_EQ(s.post_process_models.at("gone"), "m");
             EXPECT_EQ(s.post_process_models.size(), 9u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s = default_app_settings();
        c.stored(s);
        EXPECT_EQ(ensure_post_process_providers(s), c.changed);
        c.check(s);
        EXPECT_FALSE(ensure_post_process_providers(s));
    }
    EXPECT_EQ(logs.messages(common::log::Level::Debug, "corvane::settings"),
              std::vector<std::string>{"Updating supports_structured_output for provider 'openai' from false to true"});
}

} // namespace
