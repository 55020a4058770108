#pragma once
// The record of one live stream that the worker, live typing and the stop pipeline share, with the
// pieces of the worker's periodic step that need no engine: the live-typing flags and the text the
// recording overlay shows.
#include "settings/settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct StreamSession {
    std::optional<std::uint64_t> last_typed_ms; // ms since the stream began of the last typing step with output
    std::string typed;                          // handed to live typing; a prefix of `committed`
    std::optional<std::string> carry_text;
    std::optional<char32_t> carry_char;
    bool layout_commands = false;
    DictationPunctuation punctuation_mode = DictationPunctuation::Auto;
    bool field_auto_jump = false;
    std::string committed;       // latest committed text of the engine
    std::string tentative;       // latest tentative text of the engine
    std::string shown_committed; // committed part of the last "stream-text-event"
    std::string shown_tentative; // tentative part of the last "stream-text-event"
    std::vector<std::uint64_t> inserted_phrase_ids;
    std::uint64_t throttle_ms = 0;
    std::uint64_t char_delay_ms = 0;
    std::uint64_t stable_audio_ms = 0;
    std::uint64_t pause_ms = 0;
    std::uint64_t long_pause_ms = 0;
    bool live_typing_on = false;
    bool punctuation_completes_word = false;
    bool clean_word_completes = false;
    std::uint64_t committed_audio_at_change = 0;
    bool display_layout_commands = false;
    DictationPunctuation display_punctuation_mode = DictationPunctuation::Auto;

    bool operator==(const StreamSession&) const = default;
};

// The record a stream starts with, from `live_typing` and the typing settings.
StreamSession build_stream_session(const AppSettings& settings);

// Bits of the live-typing flags.
inline constexpr std::uint32_t kFlagSettled = 1u << 0;
inline constexpr std::uint32_t kFlagPunctuationCompletesWord = 1u << 8;
inline constexpr std::uint32_t kFlagCleanWordCompletes = 1u << 16;
inline constexpr std::uint32_t kFlagLongPause = 1u << 24;

// The flags of one live-typing step. committed_audio_ms: the stream's last committed audio;
// silence_ms: time since the last voiced chunk.
std::uint32_t live_typing_flags(const StreamSession& session, std::uint64_t committed_audio_ms,
                                std::uint64_t silence_ms);

// Applies spoken punctuation and layout words to overlay text (text, layout switch, mode).
using DisplayRender = std::function<std::string(std::string_view text, bool layout, DictationPunctuation mode)>;

// The (committed, tentative) pair the overlay shows: the typed text stays in the committed part,
// the rest moves to the tentative part; with spoken punctuation or layout words the rendered text
// is split at the longest common character prefix of the rendered committed part and the whole.
std::pair<std::string, std::string> stream_display_text(const StreamSession& session, const DisplayRender& render);

} // namespace corvane
