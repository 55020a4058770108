#pragma once
// Spoken punctuation and the segment writer.
//
// Everything a dictated text becomes on its way out is written through SegmentWriter: the phrase
// expander (paste of a finished dictation), field streaming and the live stream all drive it, so
// the spacing and capitalisation rules of expanded text live here and nowhere else. This module
// also turns spoken punctuation words ("comma", "new line", "open paren") into marks, decides when
// such a word is an ordinary word ("recovery period", "sigmoid colon"), and in spoken punctuation
// mode removes the speech model's own trailing punctuation and capitalises sentences itself.
//
// A driver (the expander) walks the words of split_whitespace_words and, at each position where
// no field command, phrase alias or dot key applied, tries try_literal_escape, then
// try_spoken_punctuation, and otherwise writes the word with SegmentWriter::push_word_autocap.
//
// Two flags choose the mode: `spoken` (the punctuation_mode setting is spoken: every entry of the
// table matches, the model's trailing marks are removed, sentences are capitalised here) and
// `layout_commands` (voice_layout_commands: "new line"/"new paragraph" still work in auto mode).
//
// Nothing here locks: a writer and its context belong to one caller at a time.
#include "text/segments.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The words of a text: the pieces between runs of Unicode White_Space, empty pieces dropped. The
// views point into `text`.
std::vector<std::string_view> split_whitespace_words(std::string_view text);

enum class PunctuationKind : std::uint8_t {
    Trailing = 0, // attaches to the text before it
    Closing = 1,  // attaches to the text before it
    Opening = 2,  // a space before it, none after it
    Layout = 3,   // line breaks
};

// One spoken punctuation command.
struct SpokenPunctuation {
    std::array<std::string_view, 2> word_storage; // lower-case words; only the first word_count count
    std::uint8_t word_count = 1;
    std::string_view output;
    PunctuationKind kind = PunctuationKind::Trailing;

    std::span<const std::string_view> words() const { return {word_storage.data(), word_count}; }
};

// The 18 commands in search order (the order breaks ties between matches of equal length).
extern const std::array<SpokenPunctuation, 18> SPOKEN_PUNCTUATION;

// What the writer knows about what it wrote last. Owned by the caller and carried from one chunk
// of a stream to the next. (The phrase expander calls this record its writer state: previous_word
// = last_word, lower_next = model_sentence_end, no_space_next = attach_next, field_start =
// no_initial_capital, text_complete = is_final.)
struct PunctuationContext {
    // The last dictated word, normalised (last_word_normalized); cleared after a mark, an inserted
    // phrase or a field jump.
    std::optional<std::string> last_word;
    // The last character written; none at the start and after a field jump.
    std::optional<char32_t> last_char;
    // Spoken mode: the model's sentence-ending mark was removed at the previous word, so a capital
    // the model gave the next word is taken back.
    bool model_sentence_end = false;
    // Set after an opening mark: the next word gets no leading space.
    bool attach_next = false;
    // Set after a field jump: a word written while last_char is none is not capitalised.
    bool no_initial_capital = false;
    // The text is complete rather than a chunk of a running stream (only the colon rule reads it).
    bool is_final = false;

    bool operator==(const PunctuationContext&) const = default;
};
using SegmentWriterState = PunctuationContext;

// The output builder of one expansion: the growing segment list over the caller's context.
class SegmentWriter {
public:
    // spoken: spoken punctuation mode (capitalisation and removal of the model's marks).
    SegmentWriter(PunctuationContext& context, bool spoken) : context_(&context), spoken_(spoken) {}

    // Raw text, no space. A new segment when inserted, after an inserted segment or a jump, or
    // when there is none; otherwise merged into the last text segment.
    void push_text(std::string_view text, bool inserted);
    // The word with one leading space unless attach_next is set or last_char is none, a line feed
    // or a space.
    void push_word(std::string_view word, bool inserted);
    // One dictated word under the mode's rules (spoken: the model's trailing marks removed, sentence
    // capitals, the model's capital after a removed sentence end taken back).
    void push_word_autocap(std::string_view word);

    // The two resets the expander applies: an inserted phrase's expansion (written like a word, in
    // its own segment with its library id) and a field jump.
    void push_inserted_phrase(std::string_view expansion, std::optional<std::int64_t> library_id);
    void push_field_jump(FieldJumpDirection direction);

    bool spoken() const { return spoken_; }
    PunctuationContext& context() { return *context_; }
    const std::vector<ExpansionSegment>& segments() const { return segments_; }
    std::vector<ExpansionSegment> take_segments() { return std::move(segments_); }

private:
    std::vector<ExpansionSegment> segments_;
    PunctuationContext* context_;
    bool spoken_;
};

struct PunctuationMatch {
    const SpokenPunctuation* entry = nullptr;
    std::size_t words_consumed = 0;
};

// The longest command the words start with (the earliest in table order among equals), with the
// number of input words it took; none when nothing matches or the mode allows no entry (spoken:
// all entries; else layout_commands: the layout entries; else none). Words are normalised with
// split_words, so "Period." reads as period and "semi-colon" as semi colon.
std::optional<PunctuationMatch> match_spoken_punctuation(bool layout_commands, bool spoken,
                                                         std::span<const std::string_view> words);

// Whether a matched trailing or layout command is an ordinary word after `previous` (the last
// normalised dictated word): after a determiner ("the comma"), "period" after a time or clinical
// word ("recovery period"), "colon" after an anatomical qualifier ("sigmoid colon").
bool is_plain_word_use(std::string_view first_word, std::size_t word_count, const std::optional<std::string>& previous);

// The word without the model's trailing marks (! , . : ; ? …) and whether they ended a sentence.
// Abbreviations ("Dr.", "etc.", "U.S.") keep one full stop and do not end a sentence.
struct TrailingSplit {
    std::string core;
    bool ends_sentence = false;
    bool operator==(const TrailingSplit&) const = default;
};
TrailingSplit split_trailing_punctuation(std::string_view word);

// The last word of the text, normalised; none when the text has no word.
std::optional<std::string> last_word_normalized(std::string_view text);

// Whether the words begin a spoken field command (the phrase index's table). Empty: never.
using FieldCommandTest = std::function<bool(std::span<const std::string_view> words)>;

// "literal" before a punctuation command writes the command's words as words. The number of words
// consumed, or none when the escape does not apply.
std::optional<std::size_t> try_literal_escape(SegmentWriter& writer, std::span<const std::string_view> words,
                                              bool layout_commands, bool spoken);
// The punctuation command at the start of `words` written as its mark (or, where it is an
// ordinary word here, the first word written as a word). The number of words consumed, or none
// when no command matches.
std::optional<std::size_t> try_spoken_punctuation(SegmentWriter& writer, std::span<const std::string_view> words,
                                                  bool layout_commands, bool spoken,
                                                  const FieldCommandTest& begins_field_command = {});

} // namespace corvane
