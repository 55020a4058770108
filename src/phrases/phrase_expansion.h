#pragma once
// Expansion of recognised text against a PhraseIndex: spoken field commands become field jumps,
// spoken aliases and ".key" words become inserted phrases, "literal" and spoken punctuation apply,
// and every other word is written through the segment writer. Also the "phrase-inserted" event for
// the recording overlay.
#include "common/json_out.h"
#include "phrases/expansion_results.h"
#include "phrases/phrase_index.h"
#include "text/punctuation.h"
#include "text/segments.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct CommandMatch {
    FieldJumpDirection jump;
    std::size_t words_consumed = 0;
};
// The first command of the table (longest first) that the words start with.
std::optional<CommandMatch> match_spoken_command(std::span<const std::string_view> words,
                                                 const std::vector<SpokenCommand>& commands);

// One pass over the words; linear in the text for a given index. Takes no lock: `index` is an
// immutable snapshot.
std::vector<ExpansionSegment> expand_phrases(std::string_view text, const PhraseIndex& index, bool layout_commands,
                                             bool spoken_punctuation, SegmentWriterState& state);
// The texts of the segments joined (the live stream's spoken-punctuation pass).
std::string expand_phrases_to_text(std::string_view text, const PhraseIndex& index, bool layout_commands,
                                   bool spoken_punctuation, SegmentWriterState& state);

// ---- results (ids, automatic jumps, text and insert steps: phrases/expansion_results.h) ------------
struct PhraseInsertInfo {
    std::optional<std::string> label;
    std::uint32_t fields = 0;
};
// The next inserted phrase from `position` on (which moves past it), or none.
std::optional<PhraseInsertInfo> next_phrase_insert_info(const std::vector<ExpansionSegment>& segments, std::size_t& position,
                                                        const PhraseIndex& index);
std::uint32_t count_fields(std::string_view text);

// Milliseconds since the Unix epoch of the last phrase card with fields; 0 when unset.
extern std::atomic<std::int64_t> PHRASE_CARD_TIME;

struct PhraseInsertedEnv {
    bool overlay_enabled = false;
    std::int64_t now_ms = 0;
    // Delivers the event to the window "recording_overlay" only.
    std::function<void(std::string_view event, const common::ojson& payload)> emit_to_overlay;
};
// Reports the last inserted phrase of the segments to the recording overlay.
void emit_phrase_inserted(const std::vector<ExpansionSegment>& segments, const PhraseIndex& index,
                          const PhraseInsertedEnv& env);

} // namespace corvane
