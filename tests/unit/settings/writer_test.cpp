#include "settings_test_util.h"

#include <cmath>
#include <limits>

using namespace corvane;
using nlohmann::json;

namespace {

// A record in which every field differs from the default record.
AppSettings changed_record() {
    AppSettings s = default_app_settings();
    s.settings_schema_version = 7;
    bindings_map_insert(s.bindings, "mine", ShortcutBinding{"other", "N", "D\n", "ctrl+a", ""});
    s.push_to_talk = s.audio_feedback = true;
    s.audio_feedback_volume = 0.3f;
    s.sound_theme = SoundTheme::Custom;
    s.start_hidden = s.autostart_enabled = true;
    s.update_checks_enabled = s.show_whats_new_on_update = false;
    s.whats_new_last_seen_version = "";
    s.selected_model = "m";
    s.onboarding_completed = s.always_on_microphone = true;
    s.selected_microphone = "Mic \"1\"";
    s.clamshell_microphone = "";
    s.selected_output_device = "Out";
    s.translate_to_english = true;
    s.selected_language = "de";
    s.overlay_position = OverlayPosition::Top;
    s.debug_mode = s.log_content = true;
    s.log_level = LogLevel::Trace;
    s.custom_words = {"Ünïcode", "tab\t"};
    s.model_unload_timeout = ModelUnloadTimeout::Sec15;
    s.word_correction_threshold = 0.1;
    s.history_limit = UINT64_MAX;
    s.recording_retention_period = RecordingRetentionPeriod::Months3;
    s.paste_method = PasteMethod::ExternalScript;
    s.experimental_field_streaming = false;
    s.field_stream_throttle_ms = 1;
    s.field_stream_char_delay_ms = 2;
    s.live_typing = LiveTypingMode::Off;
    s.stream_latency = StreamLatency::Accurate;
    s.experimental_typed_expander = s.typed_expander_sound = false;
    s.clipboard_handling = ClipboardHandling::CopyToClipboard;
    s.auto_submit = true;
    s.auto_submit_key = AutoSubmitKey::CmdEnter;
    s.post_process_enabled = true;
    s.selection_review_enabled = false;
    s.post_process_provider_id = "groq";
    s.post_process_providers.push_back({"x", "X", "http://x", true, std::nullopt, true});
    s.post_process_api_keys["openai"] = "sk-secret-1";
    s.post_process_api_keys["x"] = "sk-secret-2";
    s.post_process_models["openai"] = "gpt";
    s.post_process_prompts.push_back({"prompt_1", "P", "Say ${output}"});
    s.post_process_selected_prompt_id = "prompt_1";
    s.mute_while_recording = s.append_trailing_space = s.experimental_enabled = s.lazy_stream_close = true;
    s.app_language = "fr-CA";
    s.keyboard_implementation = KeyboardImplementation::Shell;
    s.show_tray_icon = false;
    s.paste_delay_ms = 0;
    s.typing_tool = TypingTool::Xdotool;
    s.external_script_path = "/bin/true";
    s.custom_filler_words = std::vector<std::string>{};
    s.transcribe_accelerator = TranscribeAcceleratorSetting::Gpu;
    s.ort_accelerator = OrtAcceleratorSetting::Rocm;
    s.transcribe_gpu_device = -7;
    s.extra_recording_buffer_ms = 250;
    s.vad_enabled = false;
    s.overlay_style = OverlayStyle::Minimal;
    s.local_llm_model_path = "/m.gguf";
    s.enabled_dictionary_packs = {"medical"};
    s.task_models = {{"transform", "/t.gguf"}};
    s.transform_reasoning = true;
    s.cleanup_writing_mode = WritingMode::ClinicalNote;
    s.cleanup_muted_rules = {"r1"};
    s.field_auto_jump = true;
    s.field_next_commands = {"onward"};
    s.field_previous_commands = {};
    s.punctuation_mode = DictationPunctuation::Spoken;
    s.voice_layout_commands = s.review_instant_apply = s.usage_counts_enabled = false;
    return s;
}

TEST(SettingsWriter, StoredValueRoundTripsEveryField) {
    settings_test::TempSecrets secrets;
    const AppSettings s = changed_record();
    const json value = app_settings_to_value(s, secrets.box).value();
    // Every field differs from the default, so a field lost on the way shows up here.
#define CORVANE_CHECK_FIELD(name, type, init) EXPECT_NE(s.name, default_app_settings().name) << #name;
    CORVANE_APP_SETTINGS_FIELDS(CORVANE_CHECK_FIELD)
#undef CORVANE_CHECK_FIELD
    auto back = app_settings_from_value(*common::json::from_document(value), secrets.box);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, s);
    // And through the text form as the store writes it.
    auto reparsed = app_settings_from_value(settings_test::node(value.dump(2)), secrets.box);
    ASSERT_TRUE(reparsed.has_value()) << reparsed.error().to_string();
    EXPECT_EQ(*reparsed, s);
}

TEST(SettingsWriter, StoredValueLayout) {
    settings_test::TempSecrets secrets;
    const json value = app_settings_to_value(default_app_settings(), secrets.box).value();
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.size(), 77u);
    EXPECT_EQ(value.begin().key(), "always_on_microphone");
    EXPECT_EQ((--value.end()).key(), "word_correction_threshold");
    // Byte order at every depth: "_" sorts before letters.
    std::string keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys += it.key() + " ";
    EXPECT_NE(keys.find("auto_submit auto_submit_key autostart_enabled "), std::string::npos);
    EXPECT_NE(keys.find("post_process_provider_id post_process_providers "), std::string::npos);
    EXPECT_LT(keys.find("custom_filler_words"), keys.find("custom_words"));
    EXPECT_EQ(value["bindings"]["cancel"].dump(),
              R"({"current_binding":"escape","default_binding":"escape","description":"Cancels the current recording.","id":"cancel","name":"Cancel"})");
    EXPECT_EQ(value["post_process_providers"][0].dump(),
              R"({"allow_base_url_edit":false,"base_url":"https://api.openai.com/v1","id":"openai","label":"OpenAI","models_endpoint":"/models","supports_structured_output":true})");
    for (const char* k : {"selected_microphone", "clamshell_microphone", "selected_output_device",
                          "post_process_selected_prompt_id", "external_script_path", "custom_filler_words"})
        EXPECT_TRUE(value.at(k).is_null()) << k;
    EXPECT_EQ(value["transcribe_gpu_device"], -1);
    EXPECT_EQ(value["log_level"], "info");
    EXPECT_EQ(value["keyboard_implementation"], "tovix_keys");
}

TEST(SettingsWriter, TextLayout) {
    const std::string text = serialize_app_settings_json(default_app_settings());
    EXPECT_TRUE(text.starts_with(R"({"settings_schema_version":2,"bindings":{)")) << text.substr(0, 60);
    EXPECT_TRUE(text.ends_with(R"("usage_counts_enabled":true})"));
    EXPECT_EQ(text.find(' ', 0) , text.find("Cancels the") + 7) << "no spaces outside texts";
    EXPECT_NE(text.find(R"("cancel":{"id":"cancel","name":"Cancel","description":"Cancels the current recording.","default_binding":"escape","current_binding":"escape"})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("post_process_selected_prompt_id":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("audio_feedback_volume":1.0)"), std::string::npos);
}

TEST(SettingsWriter, NumbersOptionalsAndEscapes) {
    settings_test::TempSecrets secrets;
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> change;
        const char* member;      // key in both outputs
        std::string stored_dump; // the member's value in the stored object
        std::string text_dump;   // the member's value in the text
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"volume 0.3", [](AppSettings& s) { s.audio_feedback_volume = 0.3f; }, "audio_feedback_volume",
         "0.30000001192092896", "0.3"},
        {"volume NaN", [&](AppSettings& s) { s.audio_feedback_volume = float(nan); }, "audio_feedback_volume", "null", "null"},
        {"threshold infinity", [](AppSettings& s) { s.word_correction_threshold = INFINITY; }, "word_correction_threshold",
         "null", "null"},
        {"device -1", [](AppSettings& s) { s.transcribe_gpu_device = -1; }, "transcribe_gpu_device", "-1", "-1"},
        {"absent microphone", [](AppSettings& s) { s.selected_microphone.reset(); }, "selected_microphone", "null", "null"},
        {"empty microphone", [](AppSettings& s) { s.selected_microphone = ""; }, "selected_microphone", "\"\"", "\"\""},
        {"absent filler words", [](AppSettings& s) { s.custom_filler_words.reset(); }, "custom_filler_words", "null", "null"},
        {"empty filler words", [](AppSettings& s) { s.custom_filler_words.emplace(); }, "custom_filler_words", "[]", "[]"},
        {"empty bindings", [](AppSettings& s) { s.bindings.clear(); }, "bindings", "{}", "{}"},
        {"empty providers", [](AppSettings& s) { s.post_process_providers.clear(); }, "post_process_providers", "[]", "[]"},
        {"escapes", [](AppSettings& s) { s.selected_language = "q\"b\\t\tc\x01" "d\x7f" "\xc3\xa9"; }, "selected_language",
         "\"q\\\"b\\\\t\\tc\\u0001d\x7f\xc3\xa9\"", "\"q\\\"b\\\\t\\tc\\u0001d\x7f\xc3\xa9\""},
        {"binding under a key other than its id",
         [](AppSettings& s) { s.bindings = {{"cancel", ShortcutBinding{"transcribe", "n", "d", "a", ""}}}; }, "bindings",
         R"({"cancel":{"current_binding":"","default_binding":"a","description":"d","id":"transcribe","name":"n"}})",
         R"({"cancel":{"id":"transcribe","name":"n","description":"d","default_binding":"a","current_binding":""}})"},
        {"provider without endpoint",
         [](AppSettings& s) { s.post_process_providers = {{"p", "P", "u", false, std::nullopt, false}}; },
         "post_process_providers",
         R"([{"allow_base_url_edit":false,"base_url":"u","id":"p","label":"P","models_endpoint":null,"supports_structured_output":false}])",
         R"([{"id":"p","label":"P","base_url":"u","allow_base_url_edit":false,"models_endpoint":null,"supports_structured_output":false}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s = default_app_settings();
        c.change(s);
        EXPECT_EQ(app_settings_to_value(s, secrets.box).value().at(c.member).dump(), c.stored_dump);
        const std::string text = serialize_app_settings_json(s);
        const std::string needle = "\"" + std::string(c.member) + "\":" + c.text_dump;
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
    }
}

TEST(SettingsWriter, ApiKeysAreStoredProtected) {
    settings_test::TempSecrets secrets;
    AppSettings s = default_app_settings();
    s.post_process_api_keys["openai"] = "sk-live-123";
    const json value = app_settings_to_value(s, secrets.box).value();
    const std::string stored = value["post_process_api_keys"]["openai"];
    EXPECT_TRUE(stored.starts_with("enc:aes256gcm:")) << stored;
    EXPECT_EQ(value.dump().find("sk-live-123"), std::string::npos);
    EXPECT_EQ(value["post_process_api_keys"]["groq"], "");
    EXPECT_NE(serialize_app_settings_json(s).find(R"("openai":"sk-live-123")"), std::string::npos);
    auto back = app_settings_from_value(*common::json::from_document(value), secrets.box);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->post_process_api_keys.at("openai"), "sk-live-123");
}

TEST(SettingsWriter, SubRecordTexts) {
    EXPECT_EQ(serialize_shortcut_binding_json({"a", "b", "c", "d", "e"}),
              R"({"id":"a","name":"b","description":"c","default_binding":"d","current_binding":"e"})");
    EXPECT_EQ(serialize_llm_prompt_json({"i", "n", "p\n"}), R"({"id":"i","name":"n","prompt":"p\n"})");
}

} // namespace
