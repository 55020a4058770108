#pragma once
// Field streaming: typing a streaming model's committed text into the focused field while the user
// still speaks. The live stream keeps one FieldStream per stream; on each pass the commit step
// decides how much of the committed text not yet handed on may be typed now (holding back a last
// word that may still grow, or begin a phrase alias, a field command or spoken punctuation), and
// turns that piece into segments with the same cleanup, punctuation, spacing and phrase rules as a
// pasted dictation, the rules' state carried from piece to piece. The stop pipeline commits what is
// left of the final text the same way.
#include "text/punctuation.h"
#include "text/segments.h"
#include "settings/settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct PhraseIndex;

// What has been handed on, and the expansion context carried between pieces.
struct StreamCommitState {
    std::string typed_text;      // every piece handed on, concatenated
    PunctuationContext context;  // last word, last character and the expansion flags
    bool layout_allowed = false; // spoken line-break words apply
    DictationPunctuation punctuation_mode = DictationPunctuation::Auto;
    bool auto_jump = false;      // after a phrase with fields, jump to its first field
    bool operator==(const StreamCommitState&) const = default;
};

// The record of one live stream that the worker, live typing and the stop pipeline share, guarded
// by the stream's lock.
struct FieldStream {
    std::optional<std::uint64_t> last_typed_ms; // ms since the stream began of the last commit with output
    StreamCommitState commit;
    std::string committed;       // the engine's committed text as last seen
    std::string tentative;       // the engine's tentative text as last seen
    std::string shown_committed; // committed part of the last "stream-text-event"
    std::string shown_tentative; // tentative part of the last "stream-text-event"
    std::vector<std::int64_t> inserted_phrase_ids; // phrases inserted during the stream (usage counting)
    std::uint64_t throttle_ms = 0;
    std::uint64_t char_delay_ms = 0;
    std::uint64_t stable_audio_ms = 0; // settled when the committed text kept still this long (stream time)
    std::uint64_t pause_ms = 0;        // settled after this much time without voice
    std::uint64_t long_pause_ms = 0;   // the user pauses after this much time without voice
    bool live_typing_on = false;
    bool punctuation_completes_word = false;
    bool clean_word_completes = false;
    std::uint64_t committed_audio_at_change = 0;
    bool display_layout_commands = false;
    DictationPunctuation display_punctuation_mode = DictationPunctuation::Auto;
    // The window live typing types into: the one focused when the first piece was handed on (0
    // until then).
    std::uint64_t target_window = 0;

    bool operator==(const FieldStream&) const = default;
};

// The record a stream starts with, from `live_typing` and the typing and punctuation settings.
FieldStream build_field_stream(const AppSettings& settings);

// Bits of the live-typing flags.
inline constexpr std::uint32_t kFlagSettled = 1u << 0;
inline constexpr std::uint32_t kFlagPunctuationCompletesWord = 1u << 8;
inline constexpr std::uint32_t kFlagCleanWordCompletes = 1u << 16;
inline constexpr std::uint32_t kFlagLongPause = 1u << 24;

// The flags of one live-typing step. committed_audio_ms: the stream's last committed audio;
// silence_ms: time since the last voiced chunk.
std::uint32_t live_typing_flags(const FieldStream& stream, std::uint64_t committed_audio_ms, std::uint64_t silence_ms);

// Applies spoken punctuation and layout words to overlay text (text, layout switch, mode).
using DisplayRender = std::function<std::string(std::string_view text, bool layout, DictationPunctuation mode)>;

// The (committed, tentative) pair the overlay shows: the typed text stays in the committed part,
// the rest moves to the tentative part; with spoken punctuation or layout words the rendered text
// is split at the longest common character prefix of the rendered committed part and the whole.
std::pair<std::string, std::string> stream_display_text(const FieldStream& stream, const DisplayRender& render);

// ---- the commit step ------------------------------------------------------------------------------

// Byte ranges of the maximal runs of characters that are not Unicode White_Space.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view text);
// The piece continues the last word: the previous text is not empty and does not end in white
// space, and the piece is not empty and does not begin with it.
bool continues_previous_word(std::string_view previous, std::string_view piece);
// Puts the text of a separately transcribed piece of audio after the text before it. A streamed
// piece that meets the text without white space continues its last word; a piece transcribed on
// its own never does, so exactly there one space goes between them.
void append_transcript_piece(std::string& text, std::string_view piece);

using CommitCleanup = std::function<std::string(const AppSettings&, std::string_view)>;
// clean_transcript_text without the in-engine custom words.
std::string cleanup_committed_text(const AppSettings& settings, std::string_view text);

// Turns one piece into segments against the state's context (and changes the context). glue: the
// piece's first characters continue the last word handed on.
std::vector<ExpansionSegment> prepare_stream_commit(StreamCommitState& state, std::string_view piece,
                                                    const PhraseIndex& index, bool glue, const AppSettings& settings,
                                                    const CommitCleanup& cleanup, bool is_final);

struct CommitFlags {
    bool settled = false;            // the last word may be taken as finished
    bool end_at_punctuation = false; // a last word ending in ? , . ! : ; is finished
    bool check_cleanup = false;      // a last word cleanup leaves unchanged may go before it is finished
    bool paused = false;             // the user pauses
};
CommitFlags commit_flags(std::uint32_t live_typing_flags);

// Hands on what may be typed now of the engine's whole committed text; the segments of that
// piece, empty when nothing goes. typed_text grows by the piece.
std::vector<ExpansionSegment> commit_field_stream_text(StreamCommitState& state, std::string_view committed,
                                                       const PhraseIndex& index, CommitFlags flags,
                                                       const AppSettings& settings);

// Appends the ids of the phrases the segments inserted.
void record_inserted_phrases(FieldStream& stream, const std::vector<ExpansionSegment>& segments);

// The end of a stream: the final text beyond what was typed (from the word after the typed ones
// when the final text went another way) as segments, the ids of every phrase the stream inserted,
// and the stream back to its start values.
struct FinalCommit {
    std::vector<ExpansionSegment> segments;
    std::vector<std::int64_t> phrase_ids;
};
FinalCommit finalize_field_stream(FieldStream& stream, std::string_view final_text, const PhraseIndex& index,
                                  const AppSettings& settings);

} // namespace corvane
