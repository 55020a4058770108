// Reading the settings enumerations from stored values and command arguments.
#include "settings/settings.h"

#include "common/unicode.h"

#include <fmt/core.h>

namespace corvane {

using common::json::Error;
using common::json::JResult;
using common::json::Kind;
using common::json::Node;

namespace {

// The spellings accepted when reading: the stored ones, plus "none" for the overlay position
// (older stores used it to hide the overlay; it reads as Bottom).
template <class E>
std::span<const std::string_view> accepted_spellings() {
    if constexpr (std::is_same_v<E, OverlayPosition>) {
        static constexpr std::array<std::string_view, 3> kOverlayPositions = {"top", "bottom", "none"};
        return kOverlayPositions;
    } else {
        return SettingEnum<E>::spellings;
    }
}

template <class E>
E from_accepted_index(std::size_t i) {
    if constexpr (std::is_same_v<E, OverlayPosition>) {
        if (i == 2) return OverlayPosition::Bottom;
    }
    return static_cast<E>(i);
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> accepted) {
    return Error{fmt::format("unknown variant `{}`, expected {}", text, common::json::one_of(accepted))};
}

} // namespace

template <class E>
JResult<E> parse_enum_variant(std::string_view spelling, const Node* member_value) {
    static_assert(!std::is_same_v<E, LogLevel>, "log levels are read by parse_log_level");
    auto accepted = accepted_spellings<E>();
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (accepted[i] != spelling) continue;
        if (member_value && !member_value->is_null())
            return std::unexpected(common::json::invalid_type(*member_value, "unit variant"));
        return from_accepted_index<E>(i);
    }
    return std::unexpected(unknown_variant(spelling, accepted));
}

template <class E>
JResult<E> read_setting_enum(const Node& value) {
    if (value.kind == Kind::String) {
        auto r = parse_enum_variant<E>(value.text);
        if (!r) return std::unexpected(common::json::error_at(value, r.error().message));
        return r;
    }
    if (value.kind == Kind::Object) {
        if (value.members.size() != 1)
            return std::unexpected(common::json::error_at(
                value, fmt::format("invalid value: map with {} members, expected map with a single key", value.members.size())));
        const auto& m = value.members.front();
        auto r = parse_enum_variant<E>(m.key, &m.value);
        if (!r && r.error().line == 0) return std::unexpected(Error{r.error().message, m.line, m.column});
        return r;
    }
    return std::unexpected(common::json::invalid_type(value, fmt::format("enum {}", SettingEnum<E>::name)));
}

#define CORVANE_INSTANTIATE(E)                                                             \
    template JResult<E> parse_enum_variant<E>(std::string_view, const Node*);              \
    template JResult<E> read_setting_enum<E>(const Node&);
CORVANE_INSTANTIATE(SoundTheme)
CORVANE_INSTANTIATE(OverlayPosition)
CORVANE_INSTANTIATE(ModelUnloadTimeout)
CORVANE_INSTANTIATE(RecordingRetentionPeriod)
CORVANE_INSTANTIATE(PasteMethod)
CORVANE_INSTANTIATE(LiveTypingMode)
CORVANE_INSTANTIATE(StreamLatency)
CORVANE_INSTANTIATE(ClipboardHandling)
CORVANE_INSTANTIATE(AutoSubmitKey)
CORVANE_INSTANTIATE(KeyboardImplementation)
CORVANE_INSTANTIATE(TypingTool)
CORVANE_INSTANTIATE(TranscribeAcceleratorSetting)
CORVANE_INSTANTIATE(OrtAcceleratorSetting)
CORVANE_INSTANTIATE(OverlayStyle)
CORVANE_INSTANTIATE(WritingMode)
CORVANE_INSTANTIATE(DictationPunctuation)
#undef CORVANE_INSTANTIATE

JResult<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view spelling) {
    return parse_enum_variant<ModelUnloadTimeout>(spelling);
}
JResult<OrtAcceleratorSetting> parse_ort_accelerator_setting(std::string_view spelling) {
    return parse_enum_variant<OrtAcceleratorSetting>(spelling);
}
JResult<StreamLatency> parse_stream_latency(std::string_view spelling, const Node* member_value) {
    return parse_enum_variant<StreamLatency>(spelling, member_value);
}
JResult<LiveTypingMode> parse_live_typing_mode(std::string_view spelling, const Node* member_value) {
    return parse_enum_variant<LiveTypingMode>(spelling, member_value);
}
JResult<TranscribeAcceleratorSetting> parse_transcribe_accelerator(std::string_view spelling, const Node* member_value) {
    return parse_enum_variant<TranscribeAcceleratorSetting>(spelling, member_value);
}

JResult<LogLevel> parse_log_level(std::string_view text) {
    const std::string lower = common::to_lower(text);
    const auto& names = SettingEnum<LogLevel>::spellings;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == lower) return static_cast<LogLevel>(i);
    return std::unexpected(unknown_variant(text, names));
}

JResult<LogLevel> read_log_level(const Node& value) {
    static constexpr std::string_view kExpected = "a string or integer representing log level";
    switch (value.kind) {
    case Kind::String: {
        auto r = parse_log_level(value.text);
        if (!r) return std::unexpected(common::json::error_at(value, r.error().message));
        return r;
    }
    case Kind::UInt:
        if (value.uint >= 1 && value.uint <= 5) return static_cast<LogLevel>(value.uint - 1);
        return std::unexpected(common::json::invalid_value(value, "1-5"));
    default: return std::unexpected(common::json::invalid_type(value, kExpected));
    }
}

} // namespace corvane
