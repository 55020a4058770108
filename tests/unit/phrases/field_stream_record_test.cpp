#include "phrases/field_stream.h"

#include <gtest/gtest.h>

namespace {

using corvane::LiveTypingMode;
using corvane::FieldStream;

corvane::AppSettings with(LiveTypingMode mode, std::uint64_t throttle, std::uint64_t delay) {
    auto s = corvane::default_app_settings();
    s.live_typing = mode;
    s.field_stream_throttle_ms = throttle;
    s.field_stream_char_delay_ms = delay;
    return s;
}

TEST(fieldStreamRecord, TimingFollowsTheLiveTypingMode) {
    struct Row {
        LiveTypingMode mode;
        std::uint64_t throttle, delay;
        std::uint64_t want_throttle, want_delay, stable, pause, long_pause;
        bool on;
    } rows[] = {
        {LiveTypingMode::Compatible, 100, 5, 250, 20, 400, 300, 600, true},
        {LiveTypingMode::Compatible, 400, 30, 400, 30, 400, 300, 600, true},
        {LiveTypingMode::Smooth, 100, 5, 100, 5, 400, 300, 600, true},
        {LiveTypingMode::Off, 100, 5, 100, 5, 0, 0, 0, false},
    };
    for (const auto& r : rows) {
        auto s = corvane::build_field_stream(with(r.mode, r.throttle, r.delay));
        EXPECT_EQ(s.throttle_ms, r.want_throttle);
        EXPECT_EQ(s.char_delay_ms, r.want_delay);
        EXPECT_EQ(s.stable_audio_ms, r.stable);
        EXPECT_EQ(s.pause_ms, r.pause);
        EXPECT_EQ(s.long_pause_ms, r.long_pause);
        EXPECT_EQ(s.live_typing_on, r.on);
        EXPECT_EQ(s.punctuation_completes_word, r.on);
        EXPECT_EQ(s.clean_word_completes, r.on);
    }
}

TEST(fieldStreamRecord, LayoutCommandsFromSpokenPunctuationOrTheSwitch) {
    auto s = corvane::default_app_settings();
    s.voice_layout_commands = false;
    s.punctuation_mode = corvane::DictationPunctuation::Auto;
    EXPECT_FALSE(corvane::build_field_stream(s).commit.layout_allowed);
    s.punctuation_mode = corvane::DictationPunctuation::Spoken;
    auto session = corvane::build_field_stream(s);
    EXPECT_TRUE(session.commit.layout_allowed);
    EXPECT_TRUE(session.display_layout_commands);
    EXPECT_EQ(session.display_punctuation_mode, corvane::DictationPunctuation::Spoken);
}

TEST(fieldStreamFlags, SilenceAndStableAudioRules) {
    auto on = corvane::build_field_stream(with(LiveTypingMode::Smooth, 100, 5));
    auto off = corvane::build_field_stream(with(LiveTypingMode::Off, 100, 5));
    using namespace corvane;
    const std::uint32_t words = kFlagPunctuationCompletesWord | kFlagCleanWordCompletes;
    on.committed_audio_at_change = 1000;
    struct Row {
        const FieldStream* s;
        std::uint64_t committed_audio, silence;
        std::uint32_t flags;
    } rows[] = {
        {&on, 1000, 299, words},
        {&on, 1000, 300, words | kFlagSettled},
        {&on, 1399, 0, words},
        {&on, 1400, 0, words | kFlagSettled},
        {&on, 500, 0, words}, // committed audio behind the change: a signed comparison
        {&on, 1000, 599, words | kFlagSettled},
        {&on, 1000, 600, words | kFlagSettled | kFlagLongPause},
        {&off, 100000, 100000, 0}, // thresholds of 0 never hold
    };
    for (const auto& r : rows)
        EXPECT_EQ(corvane::live_typing_flags(*r.s, r.committed_audio, r.silence), r.flags)
            << r.committed_audio << " " << r.silence;
}

TEST(fieldStreamDisplay, TypedTextStaysCommittedAndRenderingSplitsOnWholeCharacters) {
    FieldStream s;
    s.committed = "hello there";
    s.tentative = " frie";
    auto plain = corvane::stream_display_text(s, nullptr);
    EXPECT_EQ(plain, (std::pair<std::string, std::string>{"hello there", " frie"}));
    s.commit.typed_text = "hello ";
    EXPECT_EQ(corvane::stream_display_text(s, nullptr), (std::pair<std::string, std::string>{"hello ", "there frie"}));
    s.commit.typed_text = "other";
    EXPECT_EQ(corvane::stream_display_text(s, nullptr), (std::pair<std::string, std::string>{"hello there", " frie"}));

    // Spoken punctuation: " comma" becomes ","; a rendering that joins across the boundary moves
    // the joined piece into the tentative part.
    auto render = [](std::string_view t, bool, corvane::DictationPunctuation) {
        std::string out(t);
        for (std::size_t p; (p = out.find(" comma")) != std::string::npos;) out.replace(p, 6, ",");
        return out;
    };
    FieldStream sp;
    sp.display_punctuation_mode = corvane::DictationPunctuation::Spoken;
    sp.committed = "yes comma";
    sp.tentative = " caf\xC3\xA9";
    EXPECT_EQ(corvane::stream_display_text(sp, render),
              (std::pair<std::string, std::string>{"yes,", " caf\xC3\xA9"}));
    sp.committed = "yes com";
    sp.tentative = "ma then";
    EXPECT_EQ(corvane::stream_display_text(sp, render), (std::pair<std::string, std::string>{"yes", ", then"}));
}

} // namespace
