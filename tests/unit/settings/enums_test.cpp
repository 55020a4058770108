#include "settings_test_util.h"

#include <fmt/core.h>

using namespace corvane;
using settings_test::node;

namespace {

// Reads `value` (JSON text) as the field `field` of a stored object: the error message, or "ok:"
// followed by the field's spelling as the text writer writes it.
std::string read_as(std::string_view field, std::string_view value) {
    static settings_test::TempSecrets secrets;
    auto r = app_settings_from_value(node(settings_test::object_with(fmt::format("\"{}\":{}", field, value))), secrets.box);
    if (!r) return r.error().message;
    auto doc = app_settings_to_json(*r);
    return "ok:" + doc.at(std::string(field)).get<std::string>();
}

TEST(SettingsEnums, ReadingTable) {
    struct Case {
        const char* field;
        const char* value;
        const char* result;
    } cases[] = {
        {"overlay_position", R"("Bottom")", "unknown variant `Bottom`, expected one of `top`, `bottom`, `none`"},
        {"overlay_position", R"("TOP")", "unknown variant `TOP`, expected one of `top`, `bottom`, `none`"},
        {"overlay_position", R"(" top")", "unknown variant ` top`, expected one of `top`, `bottom`, `none`"},
        {"overlay_position", R"("")", "unknown variant ``, expected one of `top`, `bottom`, `none`"},
        {"overlay_position", R"("none")", "ok:bottom"},
        {"overlay_position", R"({"top":null})", "ok:top"},
        {"model_unload_timeout", R"({"min5":null})", "ok:min5"},
        {"model_unload_timeout", R"({"min5":0})", "invalid type: integer `0`, expected unit variant"},
        {"model_unload_timeout", R"({"min5":{}})", "invalid type: map, expected unit variant"},
        {"model_unload_timeout", R"({})", "invalid value: map with 0 members, expected map with a single key"},
        {"model_unload_timeout", R"({"min5":null,"never":null})", "invalid value: map with 2 members, expected map with a single key"},
        {"model_unload_timeout", R"({"min_5":1})",
         "unknown variant `min_5`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
        {"model_unload_timeout", R"("min2")", "ok:min2"},
        {"paste_method", "1", "invalid type: integer `1`, expected enum PasteMethod"},
        {"paste_method", "null", "invalid type: null, expected enum PasteMethod"},
        {"clipboard_handling", R"("copy_to_clipboard")", "ok:copy_to_clipboard"},
        {"log_level", R"("WARN")", "ok:warn"},
        {"log_level", R"("Warn")", "ok:warn"},
        {"log_level", "1", "ok:trace"},
        {"log_level", "3", "ok:info"},
        {"log_level", "5", "ok:error"},
        {"log_level", "0", "invalid value: integer `0`, expected 1-5"},
        {"log_level", "6", "invalid value: integer `6`, expected 1-5"},
        {"log_level", "-2", "invalid type: integer `-2`, expected a string or integer representing log level"},
        {"log_level", "3.5", "invalid type: floating point `3.5`, expected a string or integer representing log level"},
        {"log_level", R"("3")", "unknown variant `3`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
        {"log_level", R"({"info":null})", "invalid type: map, expected a string or integer representing log level"},
        {"log_level", "null", "invalid type: null, expected a string or integer representing log level"},
        {"log_level", R"("VERBOSE")", "unknown variant `VERBOSE`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
        {"keyboard_implementation", R"("tovix_keys")", "ok:tovix_keys"},
        {"keyboard_implementation", R"("shell")", "ok:shell"},
        {"cleanup_writing_mode", R"("clinical_note")", "ok:clinical_note"},
        {"cleanup_writing_mode", R"({"letter":null})", "ok:letter"},
        {"cleanup_writing_mode", R"("Letter")", "unknown variant `Letter`, expected `clinical_note` or `letter`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.field, c.value), c.result) << c.field << " = " << c.value;
}

template <class E>
void expect_spellings_round_trip() {
    const auto& names = SettingEnum<E>::spellings;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto e = static_cast<E>(i);
        EXPECT_EQ(enum_spelling(e), names[i]);
        auto r = parse_enum_variant<E>(names[i]);
        ASSERT_TRUE(r) << names[i];
        EXPECT_EQ(*r, e);
    }
}

TEST(SettingsEnums, EverySpellingRoundTrips) {
    expect_spellings_round_trip<SoundTheme>();
    expect_spellings_round_trip<OverlayPosition>();
    expect_spellings_round_trip<ModelUnloadTimeout>();
    expect_spellings_round_trip<RecordingRetentionPeriod>();
    expect_spellings_round_trip<PasteMethod>();
    expect_spellings_round_trip<LiveTypingMode>();
    expect_spellings_round_trip<StreamLatency>();
    expect_spellings_round_trip<ClipboardHandling>();
    expect_spellings_round_trip<AutoSubmitKey>();
    expect_spellings_round_trip<KeyboardImplementation>();
    expect_spellings_round_trip<TypingTool>();
    expect_spellings_round_trip<TranscribeAcceleratorSetting>();
    expect_spellings_round_trip<OrtAcceleratorSetting>();
    expect_spellings_round_trip<OverlayStyle>();
    expect_spellings_round_trip<WritingMode>();
    expect_spellings_round_trip<DictationPunctuation>();
    for (auto level : {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error})
        EXPECT_EQ(parse_log_level(enum_spelling(level)), level);
}

TEST(SettingsEnums, CommandParsers) {
    EXPECT_EQ(parse_model_unload_timeout("hour1"), ModelUnloadTimeout::Hour1);
    EXPECT_EQ(parse_model_unload_timeout("min_2").error().message,
              "unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`");
    EXPECT_EQ(parse_ort_accelerator_setting("directml"), OrtAcceleratorSetting::Directml);
    EXPECT_EQ(parse_transcribe_accelerator("gpu"), TranscribeAcceleratorSetting::Gpu);
    const auto null_value = node("null");
    const auto number = node("1");
    EXPECT_EQ(parse_stream_latency("fast", &null_value), StreamLatency::Fast);
    EXPECT_FALSE(parse_live_typing_mode("off", &number));
    EXPECT_EQ(parse_log_level("\xc3\x89RROR").error().message,
              "unknown variant `\xc3\x89RROR`, expected one of `trace`, `debug`, `info`, `warn`, `error`");
    EXPECT_EQ(parse_log_level("DeBuG"), LogLevel::Debug);
}

} // namespace
