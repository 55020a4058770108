#include "phrases/field_stream.h"

#include "audio_toolkit/text.h"
#include "common/unicode.h"
#include "phrases/expansion_results.h"
#include "phrases/phrase_expansion.h"
#include "phrases/phrase_index.h"
#include "common/words.h"

#include <algorithm>

namespace corvane {

// ---- the record ----------------------------------------------------------------------------------

FieldStream build_field_stream(const AppSettings& s) {
    FieldStream out;
    out.commit.layout_allowed = s.punctuation_mode == DictationPunctuation::Spoken || s.voice_layout_commands;
    out.commit.punctuation_mode = s.punctuation_mode;
    out.commit.auto_jump = s.field_auto_jump;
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
    out.display_layout_commands = out.commit.layout_allowed;
    out.display_punctuation_mode = out.commit.punctuation_mode;
    return out;
}

namespace {
// silence >= threshold, where a threshold of 0 never holds (silence > threshold - 1, unsigned).
bool reached(std::uint64_t silence, std::uint64_t threshold) { return silence > threshold - 1; }
} // namespace

std::uint32_t live_typing_flags(const FieldStream& s, std::uint64_t committed_audio_ms, std::uint64_t silence_ms) {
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

std::pair<std::string, std::string> stream_display_text(const FieldStream& s, const DisplayRender& render) {
    std::string committed, tentative;
    const auto& typed = s.commit.typed_text;
    // Nothing typed yet: the engine's texts as they are (an empty prefix would move everything
    // into the tentative part).
    if (!typed.empty() && s.committed.starts_with(typed)) {
        committed = typed;
        tentative = s.committed.substr(typed.size()) + s.tentative;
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

// ---- pieces and words ------------------------------------------------------------------------------

namespace {

bool is_ascii_punct(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

char32_t first_char(std::string_view s) {
    std::size_t i = 0;
    return common::next_scalar(s, i);
}

char32_t last_char(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
    if (i > 0) --i;
    return first_char(s.substr(i));
}

bool all_ascii_punct(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_punct(char32_t(static_cast<unsigned char>(c))); });
}

// The last whitespace-separated word of the text (empty when none).
std::string_view last_word_of(std::string_view text) {
    const auto spans = word_spans(text);
    if (spans.empty()) return {};
    return text.substr(spans.back().first, spans.back().second - spans.back().first);
}

void reset_after_field_jump(PunctuationContext& c) {
    c.last_char.reset();
    c.last_word.reset();
    c.model_sentence_end = false;
    c.attach_next = false;
    c.no_initial_capital = true;
}

// Appends, merging a text that is no phrase into a preceding text that is no phrase.
void append_merging(std::vector<ExpansionSegment>& out, std::vector<ExpansionSegment> segments) {
    for (auto& s : segments) {
        if (s.is_text() && !s.inserted && !out.empty() && out.back().is_text() && !out.back().inserted) {
            out.back().text += s.text;
            continue;
        }
        out.push_back(std::move(s));
    }
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    constexpr std::size_t kNone = std::size_t(-1);
    std::size_t start = kNone;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const bool ws = common::is_white_space(common::next_scalar(text, i));
        if (!ws && start == kNone) start = at;
        if (ws && start != kNone) {
            spans.emplace_back(start, at);
            start = kNone;
        }
    }
    if (start != kNone) spans.emplace_back(start, text.size());
    return spans;
}

bool continues_previous_word(std::string_view previous, std::string_view piece) {
    return !previous.empty() && !piece.empty() && !common::is_white_space(last_char(previous)) &&
           !common::is_white_space(first_char(piece));
}

void append_transcript_piece(std::string& text, std::string_view piece) {
    if (continues_previous_word(text, piece)) text += ' ';
    text += piece;
}

std::string cleanup_committed_text(const AppSettings& settings, std::string_view text) {
    return clean_transcript_text(std::string(text), settings, false);
}

std::vector<ExpansionSegment> prepare_stream_commit(StreamCommitState& st, std::string_view piece,
                                                    const PhraseIndex& index, bool glue, const AppSettings& settings,
                                                    const CommitCleanup& cleanup, bool is_final) {
    std::vector<ExpansionSegment> result;
    auto& ctx = st.context;
    const bool spoken = st.punctuation_mode == DictationPunctuation::Spoken;
    std::string_view rest = piece;
    if (glue) {
        std::size_t cut = 0;
        while (cut < piece.size()) {
            std::size_t next = cut;
            if (common::is_white_space(common::next_scalar(piece, next))) break;
            cut = next;
        }
        std::string head(piece.substr(0, cut));
        rest = piece.substr(cut);
        if (spoken) {
            auto split = split_trailing_punctuation(head);
            head = std::move(split.core);
            ctx.model_sentence_end = split.ends_sentence;
        }
        const bool after_punct = ctx.last_char && is_ascii_punct(*ctx.last_char);
        if (!head.empty() && !(all_ascii_punct(head) && after_punct)) {
            ctx.last_word = last_word_normalized(std::string(last_word_of(st.typed_text)) + head);
            ctx.last_char = last_char(head);
            ctx.attach_next = false;
            ctx.no_initial_capital = false;
            result.push_back(ExpansionSegment::text_segment(std::move(head)));
        }
    }
    ctx.is_final = is_final;
    const auto cleaned = cleanup(settings, rest);
    auto segments = expand_phrases(cleaned, index, st.layout_allowed, spoken, ctx);
    if (st.auto_jump) {
        segments = add_field_auto_jumps(std::move(segments));
        if (!segments.empty() && !segments.back().is_text()) reset_after_field_jump(ctx);
    }
    append_merging(result, std::move(segments));
    return result;
}

// ---- holding back -------------------------------------------------------------------------------

namespace {

using Words = std::vector<std::string>;

bool strict_prefix(const Words& w, const Words& seq) {
    return w.size() < seq.size() && std::equal(w.begin(), w.end(), seq.begin());
}

// The words begin the sequence, their last word possibly cut short; a complete match counts only
// when `complete_counts`.
bool word_prefix(const Words& w, const Words& seq, bool complete_counts) {
    if (w.empty() || seq.size() < w.size()) return false;
    const auto n = w.size();
    if (!std::equal(w.begin(), w.end() - 1, seq.begin())) return false;
    if (!seq[n - 1].starts_with(w[n - 1])) return false;
    return complete_counts || !(seq.size() == n && w[n - 1] == seq[n - 1]);
}

struct Tail {
    Words words;
};

// Everything a tail of words may still grow into.
struct Candidates {
    std::vector<const Words*> aliases;
    std::vector<const Words*> commands;
    std::vector<Words> punctuation; // each entry's words, and "literal" + them
};

Candidates candidates_of(const PhraseIndex& index, const StreamCommitState& st) {
    Candidates c;
    for (const auto& a : index.spoken_aliases) c.aliases.push_back(&a.words);
    for (const auto& cmd : index.spoken_commands) c.commands.push_back(&cmd.words);
    const bool spoken = st.punctuation_mode == DictationPunctuation::Spoken;
    if (!spoken && !st.layout_allowed) return c;
    for (const auto& e : SPOKEN_PUNCTUATION) {
        if (!spoken && e.kind != PunctuationKind::Layout) continue;
        Words words(e.words().begin(), e.words().end());
        Words escaped{"literal"};
        escaped.insert(escaped.end(), words.begin(), words.end());
        c.punctuation.push_back(std::move(words));
        c.punctuation.push_back(std::move(escaped));
    }
    return c;
}

bool tail_holds(const Words& w, const Candidates& c, bool last_included, bool last_open) {
    if (w.empty()) return false;
    for (const auto* seqs : {&c.aliases, &c.commands})
        for (const auto* seq : *seqs)
            if (last_included ? word_prefix(w, *seq, false) : strict_prefix(w, *seq)) return true;
    if (last_included && last_open)
        for (const auto* cmd : c.commands)
            if (w == *cmd) return true;
    for (const auto& seq : c.punctuation)
        if (last_included ? word_prefix(w, seq, last_open) : strict_prefix(w, seq)) return true;
    return false;
}

bool equals_an_alias(const Words& w, const Candidates& c) {
    return std::any_of(c.aliases.begin(), c.aliases.end(), [&](const Words* a) { return *a == w; });
}

bool ends_with_finishing_mark(std::string_view word) {
    return !word.empty() && std::string_view("?,.!:;").find(word.back()) != std::string_view::npos;
}

} // namespace

CommitFlags commit_flags(std::uint32_t f) {
    return {(f & kFlagSettled) != 0, (f & kFlagPunctuationCompletesWord) != 0, (f & kFlagCleanWordCompletes) != 0,
            (f & kFlagLongPause) != 0};
}

std::vector<ExpansionSegment> commit_field_stream_text(StreamCommitState& st, std::string_view committed,
                                                       const PhraseIndex& index, CommitFlags flags,
                                                       const AppSettings& settings) {
    if (!committed.starts_with(st.typed_text)) return {};
    const std::string_view delta = committed.substr(st.typed_text.size());
    const auto spans = word_spans(delta);
    const std::size_t n = spans.size();
    if (n == 0) return {};
    auto span_text = [&](std::size_t i) { return delta.substr(spans[i].first, spans[i].second - spans[i].first); };

    // The window: how many spans may go, and whether the last one is in it (and still open).
    std::size_t window = n;
    bool included = false, open = false;
    if (!common::is_white_space(last_char(delta))) {
        const auto last = span_text(n - 1);
        const bool dot_key = last.starts_with('.') && last.size() >= 2;
        const bool terminated = flags.settled || (flags.end_at_punctuation && ends_with_finishing_mark(last));
        bool take = false;
        if (flags.check_cleanup) {
            const bool unchanged = common::trim_ws(cleanup_committed_text(settings, last)) == common::trim_ws(last);
            take = !dot_key && (unchanged || terminated);
        } else {
            take = terminated && !dot_key;
        }
        window = take ? n : n - 1;
        included = take;
        open = take && flags.check_cleanup && !terminated;
    }

    // Hold back the longest tail that may still become a phrase, a command or spoken punctuation.
    const auto cands = candidates_of(index, st);
    std::size_t held = 0;
    for (std::size_t k = window; k >= 1; --k) {
        Words w;
        for (std::size_t i = window - k; i < window; ++i)
            for (auto& word : split_words(span_text(i))) w.push_back(std::move(word));
        if (!tail_holds(w, cands, included, open)) continue;
        if (flags.paused && equals_an_alias(w, cands)) continue; // a complete alias goes at a pause
        held = k;
        break;
    }

    // "colon" waits for the word after it, which tells whether it is a mark or the organ.
    const bool spoken = st.punctuation_mode == DictationPunctuation::Spoken;
    if (!flags.paused && spoken && window > held) {
        const std::size_t m = window - held;
        const auto word = span_text(m - 1);
        if (split_words(word) == Words{"colon"} && !is_ascii_punct(last_char(word))) {
            const auto previous = m == 1 ? st.context.last_word : last_word_normalized(span_text(m - 2));
            if (!is_plain_word_use("colon", 1, previous)) ++held;
        }
    }

    const std::size_t m = window - held;
    std::size_t end = delta.size();
    if (held > 0) end = spans[m].first;
    else if (window < n) end = spans[n - 1].first;
    const auto piece = delta.substr(0, end);
    if (piece.empty()) return {};
    const bool glue = continues_previous_word(st.typed_text, piece);
    const bool is_final = end == delta.size() && flags.paused;
    auto segments = prepare_stream_commit(st, piece, index, glue, settings,
                                          [](const AppSettings& s, std::string_view t) { return cleanup_committed_text(s, t); },
                                          is_final);
    st.typed_text += piece;
    return segments;
}

void record_inserted_phrases(FieldStream& stream, const std::vector<ExpansionSegment>& segments) {
    for (auto id : inserted_phrase_ids(segments)) stream.inserted_phrase_ids.push_back(id);
}

FinalCommit finalize_field_stream(FieldStream& stream, std::string_view final_text, const PhraseIndex& index,
                                  const AppSettings& settings) {
    const auto& typed = stream.commit.typed_text;
    std::string_view rest;
    bool glue = false;
    if (final_text.starts_with(typed)) {
        rest = final_text.substr(typed.size());
        glue = continues_previous_word(typed, rest);
    } else {
        // Words already typed stay; the final text goes on from the word after them.
        const auto k = word_spans(typed).size();
        const auto spans = word_spans(final_text);
        if (spans.size() > k) rest = final_text.substr(spans[k].first);
    }
    FinalCommit out;
    out.segments = prepare_stream_commit(stream.commit, rest, index, glue, settings,
                                         [](const AppSettings& s, std::string_view t) { return cleanup_committed_text(s, t); },
                                         true);
    record_inserted_phrases(stream, out.segments);
    out.phrase_ids = std::move(stream.inserted_phrase_ids);
    stream = build_field_stream(settings);
    return out;
}

} // namespace corvane
