#include "managers/transcription/stream_session.h"

#include "common/unicode.h"

#include <algorithm>

namespace corvane {

StreamSession build_stream_session(const AppSettings& s) {
    StreamSession out;
    out.layout_commands = s.punctuation_mode == DictationPunctuation::Spoken || s.voice_layout_commands;
    out.punctuation_mode = s.punctuation_mode;
    out.field_auto_jump = s.field_auto_jump;
    out.throttle_ms = s.field_stream_throttle_ms;
    out.char_delay_ms = s.field_stream_char_delay_ms;
    const bool on = s.live_typing != LiveTypingMode::Off;
    if (s.live_typing == LiveTypingMode::Compatible) {
        out.throttle_ms = std::max<std::uint64_t>(out.throttle_ms, 250);
        out.char_delay_ms = std::max<std::uint64_t>(out.char_delay_ms, 20);
    }
    out.stable_audio_ms = on ? 400 : 0;
    out.pause_ms = on ? 300 : 0;
    out.long_pause_ms = on ? 600 : 0;
    out.live_typing_on = on;
    out.punctuation_completes_word = on;
    out.clean_word_completes = on;
    out.display_layout_commands = out.layout_commands;
    out.display_punctuation_mode = out.punctuation_mode;
    return out;
}

namespace {
// silence >= threshold, where a threshold of 0 never holds (silence > threshold - 1, unsigned).
bool reached(std::uint64_t silence, std::uint64_t threshold) { return silence > threshold - 1; }
} // namespace

std::uint32_t live_typing_flags(const StreamSession& s, std::uint64_t committed_audio_ms, std::uint64_t silence_ms) {
    bool settled;
    if (s.stable_audio_ms > 0) {
        const auto stable = std::int64_t(committed_audio_ms) - std::int64_t(s.committed_audio_at_change);
        settled = stable >= std::int64_t(s.stable_audio_ms) || reached(silence_ms, s.pause_ms);
    } else {
        settled = reached(silence_ms, s.pause_ms);
    }
    std::uint32_t flags = 0;
    if (settled) flags |= kFlagSettled;
    if (s.punctuation_completes_word) flags |= kFlagPunctuationCompletesWord;
    if (s.clean_word_completes) flags |= kFlagCleanWordCompletes;
    if (reached(silence_ms, s.long_pause_ms)) flags |= kFlagLongPause;
    return flags;
}

namespace {
// Byte length of the longest common prefix of whole characters.
std::size_t common_char_prefix(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0, k = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t ai = i, bj = j;
        char32_t ca = common::next_scalar(a, ai);
        char32_t cb = common::next_scalar(b, bj);
        if (ca != cb) break;
        i = ai;
        j = bj;
        k = i;
    }
    return k;
}
} // namespace

std::pair<std::string, std::string> stream_display_text(const StreamSession& s, const DisplayRender& render) {
    std::string committed, tentative;
    // Nothing typed yet: the engine's texts as they are (an empty prefix would move everything
    // into the tentative part).
    if (!s.typed.empty() && s.committed.starts_with(s.typed)) {
        committed = s.typed;
        tentative = s.committed.substr(s.typed.size()) + s.tentative;
    } else {
        committed = s.committed;
        tentative = s.tentative;
    }
    if (render && (s.display_punctuation_mode == DictationPunctuation::Spoken || s.display_layout_commands)) {
        auto all = render(committed + tentative, s.display_layout_commands, s.display_punctuation_mode);
        auto head = render(committed, s.display_layout_commands, s.display_punctuation_mode);
        const auto k = common_char_prefix(head, all);
        return {all.substr(0, k), all.substr(k)};
    }
    return {std::move(committed), std::move(tentative)};
}

} // namespace corvane
