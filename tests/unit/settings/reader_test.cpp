#include "settings_test_util.h"

#include <cmath>
#include <functional>

using namespace corvane;
using settings_test::node;
using settings_test::object_with;

namespace {

struct ReadCase {
    // A value that does not read, with its error message.
    ReadCase(const char* n, std::string t, const char* e) : name(n), text(std::move(t)), error(e) {}
    // A value that reads, with what to check of the record.
    ReadCase(const char* n, std::string t, std::function<void(const AppSettings&)> c = nullptr)
        : name(n), text(std::move(t)), check(std::move(c)) {}
    const char* name;
    std::string text;  // the stored value
    std::string error; // empty: it reads
    std::function<void(const AppSettings&)> check;
};

void run(const std::vector<ReadCase>& cases) {
    settings_test::TempSecrets secrets;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = app_settings_from_value(node(c.text), secrets.box);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        if (c.check) c.check(*r);
    }
}

// The stored array form: the default record's fields in order, as the text writer gives them.
std::string array_form(std::size_t count, std::string_view override_first = "") {
    auto doc = app_settings_to_json(default_app_settings());
    std::string out = "[";
    std::size_t i = 0;
    for (auto it = doc.begin(); it != doc.end() && i < count; ++it, ++i) {
        if (i) out += ",";
        out += i == 0 && !override_first.empty() ? std::string(override_first) : it.value().dump();
    }
    for (; i < count; ++i) out += ",null";
    return out + "]";
}

TEST(SettingsReader, FormsRequiredMembersAndMissingKeyValues) {
    const AppSettings d = default_app_settings();
    run({
        {"empty object", "{}", "missing field `bindings`"},
        {"only the required members", object_with(""),
         [&](const AppSettings& s) {
             EXPECT_TRUE(s.bindings.empty());
             EXPECT_EQ(s.selected_model, "keldra/parakeet-tdt-0.6b-v3-gguf");
             EXPECT_FALSE(s.experimental_field_streaming);
             EXPECT_FALSE(s.experimental_typed_expander);
             AppSettings expected = d;
             expected.bindings.clear();
             expected.selected_model = s.selected_model;
             expected.experimental_field_streaming = false;
             expected.experimental_typed_expander = false;
             EXPECT_EQ(s, expected);
         }},
        {"bindings alone", R"({"bindings":{}})", "missing field `push_to_talk`"},
        {"a key in capitals is unknown", R"({"bindings":{},"Push_To_Talk":true,"audio_feedback":false})",
         "missing field `push_to_talk`"},
        {"unknown keys of any kind are skipped", object_with(R"("zz":{"a":[1]},"aa":[null],"mm":null)")},
        {"a bad value wins over a missing required key", R"({"history_limit":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"entries are read in ascending key order", R"({"push_to_talk":1,"bindings":{},"audio_feedback":"x"})",
         "invalid type: string \"x\", expected a boolean"},
        {"a text", R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
        {"a number", "7", "invalid type: integer `7`, expected struct AppSettings"},
        {"null", "null", "invalid type: null, expected struct AppSettings"},
        {"empty array", "[]", "invalid length 1, expected struct AppSettings with 77 elements"},
        {"array of the first four", R"([2,{},true,false])", "invalid length 56, expected struct AppSettings with 77 elements"},
        {"array of 57 elements", array_form(57),
         [&](const AppSettings& s) {
             EXPECT_EQ(s.external_script_path, std::nullopt);
             EXPECT_EQ(s.custom_filler_words, std::nullopt);
             EXPECT_EQ(s.usage_counts_enabled, d.usage_counts_enabled);
             EXPECT_EQ(s.field_next_commands, d.field_next_commands);
             EXPECT_EQ(s.bindings, d.bindings);
         }},
        {"array of all 77", array_form(77), [&](const AppSettings& s) { EXPECT_EQ(s, d); }},
        {"array of 78", array_form(78), "invalid length 78, expected struct AppSettings with 77 elements"},
        {"array starting with null", array_form(77, "null"), "invalid type: null, expected u32"},
    });
}

TEST(SettingsReader, ValueRules) {
    run({
        {"optional text null", object_with(R"("selected_microphone":null)"),
         [](const AppSettings& s) { EXPECT_EQ(s.selected_microphone, std::nullopt); }},
        {"optional text", object_with(R"("selected_microphone":"USB mic")"),
         [](const AppSettings& s) { EXPECT_EQ(s.selected_microphone, "USB mic"); }},
        {"text null", object_with(R"("selected_model":null)"), "invalid type: null, expected a string"},
        {"empty text", object_with(R"("selected_model":"")"), [](const AppSettings& s) { EXPECT_EQ(s.selected_model, ""); }},
        {"boolean null", object_with(R"("vad_enabled":null)"), "invalid type: null, expected a boolean"},
        {"u64 negative", object_with(R"("history_limit":-1)"), "invalid value: integer `-1`, expected u64"},
        {"u64 as float", object_with(R"("history_limit":10.0)"), "invalid type: floating point `10.0`, expected u64"},
        {"u64 as text", object_with(R"("history_limit":"10")"), "invalid type: string \"10\", expected u64"},
        {"u64", object_with(R"("history_limit":10)"), [](const AppSettings& s) { EXPECT_EQ(s.history_limit, 10u); }},
        {"u64 max", object_with(R"("paste_delay_ms":18446744073709551615)"),
         [](const AppSettings& s) { EXPECT_EQ(s.paste_delay_ms, UINT64_MAX); }},
        {"u32 too large", object_with(R"("settings_schema_version":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"u32", object_with(R"("settings_schema_version":2)"),
         [](const AppSettings& s) { EXPECT_EQ(s.settings_schema_version, 2u); }},
        {"i32 negative", object_with(R"("transcribe_gpu_device":-2)"),
         [](const AppSettings& s) { EXPECT_EQ(s.transcribe_gpu_device, -2); }},
        {"i32 too large", object_with(R"("transcribe_gpu_device":2147483648)"),
         "invalid value: integer `2147483648`, expected i32"},
        {"i32 too small", object_with(R"("transcribe_gpu_device":-2147483649)"),
         "invalid value: integer `-2147483649`, expected i32"},
        {"f32 from integer", object_with(R"("audio_feedback_volume":3)"),
         [](const AppSettings& s) { EXPECT_EQ(s.audio_feedback_volume, 3.0f); }},
        {"f32 rounded", object_with(R"("audio_feedback_volume":0.30000001192092896)"),
         [](const AppSettings& s) { EXPECT_EQ(s.audio_feedback_volume, 0.3f); }},
        {"f32 negative kept", object_with(R"("audio_feedback_volume":-7.5)"),
         [](const AppSettings& s) { EXPECT_EQ(s.audio_feedback_volume, -7.5f); }},
        {"f32 as text", object_with(R"("audio_feedback_volume":"1")"), "invalid type: string \"1\", expected f32"},
        {"f64 from integer", object_with(R"("word_correction_threshold":1)"),
         [](const AppSettings& s) { EXPECT_EQ(s.word_correction_threshold, 1.0); }},
        {"overlay position none", object_with(R"("overlay_position":"none")"),
         [](const AppSettings& s) { EXPECT_EQ(s.overlay_position, OverlayPosition::Bottom); }},
        {"log level in capitals", object_with(R"("log_level":"ERROR")"),
         [](const AppSettings& s) { EXPECT_EQ(s.log_level, LogLevel::Error); }},
        {"enum object form", object_with(R"("paste_method":{"ctrl_shift_v":null})"),
         [](const AppSettings& s) { EXPECT_EQ(s.paste_method, PasteMethod::CtrlShiftV); }},
        {"unknown spelling", object_with(R"("live_typing":"fast")"),
         "unknown variant `fast`, expected one of `smooth`, `compatible`, `off`"},
        {"list with a number", object_with(R"("custom_words":["a",1])"), "invalid type: integer `1`, expected a string"},
        {"list keeps order, repeats and empties", object_with(R"("custom_words":["b","a","b",""])"),
         [](const AppSettings& s) { EXPECT_EQ(s.custom_words, (std::vector<std::string>{"b", "a", "b", ""})); }},
        {"optional list null", object_with(R"("custom_filler_words":null)"),
         [](const AppSettings& s) { EXPECT_EQ(s.custom_filler_words, std::nullopt); }},
        {"optional list empty", object_with(R"("custom_filler_words":[])"),
         [](const AppSettings& s) { EXPECT_EQ(s.custom_filler_words, std::vector<std::string>{}); }},
        {"text map with a number", object_with(R"("task_models":{"transform":1})"),
         "invalid type: integer `1`, expected a string"},
        {"text map null", object_with(R"("post_process_models":null)"), "invalid type: null, expected a map"},
        {"text map empty value", object_with(R"("task_models":{"transform":""})"),
         [](const AppSettings& s) { EXPECT_EQ(s.task_models, (TextMap{{"transform", ""}})); }},
        {"plain API key of an older store", object_with(R"("post_process_api_keys":{"openai":"sk-plain"})"),
         [](const AppSettings& s) { EXPECT_EQ(s.post_process_api_keys, (SecretMap{{"openai", "sk-plain"}})); }},
    });
}

TEST(SettingsReader, SubRecords) {
    const std::string binding = R"({"id":"transcribe","name":"T","description":"D","default_binding":"a","current_binding":""})";
    run({
        {"binding under another key", "{\"bindings\":{\"cancel\":" + binding + "},\"push_to_talk\":false,\"audio_feedback\":false}",
         [](const AppSettings& s) {
             ASSERT_EQ(s.bindings.size(), 1u);
             EXPECT_EQ(s.bindings.at("cancel").id, "transcribe");
             EXPECT_EQ(s.bindings.at("cancel").current_binding, "");
         }},
        {"binding lacking a member", R"({"bindings":{"x":{"id":"x","name":"","description":"","default_binding":""}},"push_to_talk":false,"audio_feedback":false})",
         "missing field `current_binding`"},
        {"binding as an array of five", R"({"bindings":{"x":["x","n","d","a","b"]},"push_to_talk":false,"audio_feedback":false})",
         [](const AppSettings& s) { EXPECT_EQ(s.bindings.at("x"), (ShortcutBinding{"x", "n", "d", "a", "b"})); }},
        {"bindings null", R"({"bindings":null,"push_to_talk":false,"audio_feedback":false})",
         "invalid type: null, expected a map"},
        {"provider with three members", object_with(R"("post_process_providers":[{"id":"p","label":"P","base_url":"u","extra":1}])"),
         [](const AppSettings& s) {
             EXPECT_EQ(s.post_process_providers, (std::vector<PostProcessProvider>{{"p", "P", "u", false, std::nullopt, false}}));
         }},
        {"provider as an array of three", object_with(R"("post_process_providers":[["p","P","u"]])"),
         [](const AppSettings& s) {
             EXPECT_EQ(s.post_process_providers, (std::vector<PostProcessProvider>{{"p", "P", "u", false, std::nullopt, false}}));
         }},
        {"provider endpoint null", object_with(R"("post_process_providers":[{"id":"p","label":"P","base_url":"u","models_endpoint":null}])"),
         [](const AppSettings& s) { EXPECT_EQ(s.post_process_providers.at(0).models_endpoint, std::nullopt); }},
        {"provider flag null", object_with(R"("post_process_providers":[{"id":"p","label":"P","base_url":"u","allow_base_url_edit":null}])"),
         "invalid type: null, expected a boolean"},
        {"provider array of seven", object_with(R"("post_process_providers":[["p","P","u",true,"/m",true,1]])"),
         "invalid length 7, expected struct PostProcessProvider with 6 elements"},
        {"provider lacking base_url", object_with(R"("post_process_providers":[{"id":"p","label":"P"}])"),
         "missing field `base_url`"},
        {"prompt array of two", object_with(R"("post_process_prompts":[["a","b"]])"),
         "invalid length 2, expected struct LLMPrompt with 3 elements"},
        {"prompts as an object", object_with(R"("post_process_prompts":{})"), "invalid type: map, expected a sequence"},
        {"prompts empty list stays empty", object_with(R"("post_process_prompts":[])"),
         [](const AppSettings& s) { EXPECT_TRUE(s.post_process_prompts.empty()); }},
        {"prompts missing take the default", object_with(""),
         [](const AppSettings& s) { EXPECT_EQ(s.post_process_prompts, default_post_process_prompts()); }},
    });
}

} // namespace
