#include "text/punctuation.h"

#include "common/unicode.h"
#include "text/cleanup_rules.h"
#include "common/words.h"

#include <algorithm>

namespace corvane {
namespace {

using K = PunctuationKind;

constexpr SpokenPunctuation entry(std::string_view w, std::string_view output, K kind) {
    return SpokenPunctuation{{w, {}}, 1, output, kind};
}
constexpr SpokenPunctuation entry(std::string_view w1, std::string_view w2, std::string_view output, K kind) {
    return SpokenPunctuation{{w1, w2}, 2, output, kind};
}

// Words after which a command is an ordinary word ("the comma", "a new line").
constexpr std::array<std::string_view, 19> kDeterminers = {
    "a", "an", "no", "my", "the", "any", "his", "her", "its", "our",
    "this", "that", "each", "your", "same", "these", "those", "every", "their"};
// Words after which "period" is a noun.
constexpr std::array<std::string_view, 41> kPeriodWords = {
    "postoperative", "perioperative", "preoperative", "intraoperative", "postop", "preop", "postpartum",
    "peripartum", "neonatal", "menstrual", "recovery", "waiting", "refractory", "incubation",
    "observation", "washout", "trial", "grace", "latent", "induction", "maintenance",
    "treatment", "study", "time", "second", "minute", "hour", "day", "week",
    "month", "year", "short", "long", "brief", "extended", "prolonged", "initial",
    "early", "late", "entire", "whole"};
// Words after which "colon" is the organ.
constexpr std::array<std::string_view, 23> kColonWords = {
    "sigmoid", "rectosigmoid", "descending", "transverse", "ascending", "right", "left", "proximal",
    "distal", "entire", "whole", "redundant", "spastic", "irritable", "mid", "upper",
    "lower", "of", "in", "into", "through", "throughout", "within"};
// Abbreviations that keep their full stop.
constexpr std::array<std::string_view, 11> kAbbreviations = {"dr", "mr", "ms", "st", "vs", "jr",
                                                             "sr", "mrs", "etc", "prof", "approx"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The marks removed from the end of a dictated word in spoken mode.
bool is_removed_mark(char32_t c) {
    return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?' || c == U'\u2026';
}
bool ends_a_sentence(char32_t c) { return c == U'.' || c == U'?' || c == U'!' || c == U'\u2026'; }
// A mark after which a spoken trailing mark is not written again.
bool is_attached_mark(char32_t c) {
    return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?';
}
bool is_ascii_punct(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

char32_t last_scalar(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
    if (i > 0) --i;
    std::size_t j = i;
    return common::next_scalar(s, j);
}

// The model's own sentence mark at the end of a dictated word: from the end, ASCII punctuation
// other than . ! ? is skipped; the first other character is the mark when it is one of those three.
std::optional<char32_t> model_mark(std::string_view word) {
    const std::u32string chars = common::to_u32(word);
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        const char32_t c = *it;
        if (c == U'.' || c == U'!' || c == U'?') return c;
        if (!is_ascii_punct(c)) return std::nullopt;
    }
    return std::nullopt;
}

bool is_single_colon(const SpokenPunctuation& e) { return e.word_count == 1 && e.word_storage[0] == "colon"; }

// The colon rule: a bare "colon" is the mark only when the model punctuated it, it ends a finished
// text, or a line break or a field command follows.
bool colon_is_mark(std::span<const std::string_view> words, std::size_t consumed, bool layout_commands, bool spoken,
                   const FieldCommandTest& begins_field_command, const PunctuationContext& context) {
    const std::string_view dictated = words[consumed - 1];
    if (!dictated.empty() && is_ascii_punct(static_cast<unsigned char>(dictated.back()))) return true;
    const auto rest = words.subspan(consumed);
    if (rest.empty()) return context.is_final;
    if (auto next = match_spoken_punctuation(layout_commands, spoken, rest); next && next->entry->kind == K::Layout)
        return true;
    return begins_field_command && begins_field_command(rest);
}

} // namespace

const std::array<SpokenPunctuation, 18> SPOKEN_PUNCTUATION = {
    entry("new", "paragraph", "\n\n", K::Layout),
    entry("new", "line", "\n", K::Layout),
    entry("newline", "\n", K::Layout),
    entry("period", ".", K::Trailing),
    entry("full", "stop", ".", K::Trailing),
    entry("comma", ",", K::Trailing),
    entry("question", "mark", "?", K::Trailing),
    entry("exclamation", "point", "!", K::Trailing),
    entry("exclamation", "mark", "!", K::Trailing),
    entry("colon", ":", K::Trailing),
    entry("semicolon", ";", K::Trailing),
    entry("semi", "colon", ";", K::Trailing),
    entry("open", "paren", "(", K::Opening),
    entry("open", "parenthesis", "(", K::Opening),
    entry("close", "paren", ")", K::Closing),
    entry("close", "parenthesis", ")", K::Closing),
    entry("open", "quote", "\"", K::Opening),
    entry("close", "quote", "\"", K::Closing),
};

std::vector<std::string_view> split_whitespace_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const unsigned char b = static_cast<unsigned char>(text[i]);
        bool space;
        if (b < 0x80) {
            ++i;
            space = b == ' ' || (b >= 0x09 && b <= 0x0D);
        } else {
            space = common::is_white_space(common::next_scalar(text, i));
        }
        if (space) {
            if (at > start) out.push_back(text.substr(start, at - start));
            start = i;
        }
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

// ---- matching ------------------------------------------------------------------------------------

std::optional<PunctuationMatch> match_spoken_punctuation(bool layout_commands, bool spoken,
                                                         std::span<const std::string_view> words) {
    if (!spoken && !layout_commands) return std::nullopt;
    // The normalised pieces of the words, computed as far as an entry needs them.
    std::vector<std::vector<std::string>> pieces;
    auto pieces_of = [&](std::size_t i) -> const std::vector<std::string>& {
        while (pieces.size() <= i) pieces.push_back(split_words(words[pieces.size()]));
        return pieces[i];
    };
    std::optional<PunctuationMatch> best;
    for (const auto& e : SPOKEN_PUNCTUATION) {
        if (!spoken && e.kind != K::Layout) continue;
        const auto want = e.words();
        std::vector<std::string_view> tokens;
        std::size_t taken = 0;
        while (tokens.size() < want.size() && taken < words.size()) {
            for (const auto& p : pieces_of(taken)) tokens.push_back(p);
            ++taken;
        }
        if (tokens.size() != want.size() || !std::equal(tokens.begin(), tokens.end(), want.begin())) continue;
        if (!best || e.word_count > best->entry->word_count) best = PunctuationMatch{&e, taken};
    }
    return best;
}

bool is_plain_word_use(std::string_view first_word, std::size_t word_count, const std::optional<std::string>& previous) {
    if (!previous) return false;
    if (listed(kDeterminers, *previous)) return true;
    if (word_count > 1) return false;
    if (first_word == "period") return listed(kPeriodWords, *previous);
    if (first_word == "colon") return listed(kColonWords, *previous);
    return false;
}

// ---- word helpers --------------------------------------------------------------------------------

TrailingSplit split_trailing_punctuation(std::string_view word) {
    const std::u32string chars = common::to_u32(word);
    std::size_t end = chars.size();
    while (end > 0 && is_removed_mark(chars[end - 1])) --end;
    const std::u32string_view stripped = std::u32string_view(chars).substr(end);
    TrailingSplit out;
    out.core = common::from_u32(std::u32string_view(chars).substr(0, end));
    out.ends_sentence = std::any_of(stripped.begin(), stripped.end(), ends_a_sentence);
    if (out.core.empty() || stripped.empty() || stripped.front() != U'.') return out;
    std::string ascii_lower = out.core;
    for (char& c : ascii_lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ascii_lower.find('.') != std::string::npos || listed(kAbbreviations, ascii_lower)) {
        out.core += '.';
        out.ends_sentence = false;
    }
    return out;
}

std::optional<std::string> last_word_normalized(std::string_view text) {
    auto pieces = split_words(text);
    if (!pieces.empty()) return std::move(pieces.back());
    std::string trimmed = trim_to_string(text);
    if (!trimmed.empty()) return trimmed;
    return std::nullopt;
}

// ---- the writer ----------------------------------------------------------------------------------

void SegmentWriter::push_text(std::string_view text, bool inserted) {
    const bool new_segment = segments_.empty() || inserted || segments_.back().inserted || !segments_.back().is_text();
    if (new_segment)
        segments_.push_back(ExpansionSegment::text_segment(std::string(text), inserted));
    else
        segments_.back().text.append(text);
    if (!text.empty()) {
        context_->last_char = last_scalar(text);
        context_->attach_next = false;
        context_->no_initial_capital = false;
    }
}

void SegmentWriter::push_word(std::string_view word, bool inserted) {
    const auto& last = context_->last_char;
    const bool space = !context_->attach_next && last && *last != U'\n' && *last != U' ';
    if (!space) return push_text(word, inserted);
    std::string spaced;
    spaced.reserve(word.size() + 1);
    spaced += ' ';
    spaced += word;
    push_text(spaced, inserted);
}

void SegmentWriter::push_word_autocap(std::string_view word) {
    PunctuationContext& ctx = *context_;
    if (!spoken_) {
        push_word(word, false);
        ctx.last_word = last_word_normalized(word);
        return;
    }
    auto [core, ends_sentence] = split_trailing_punctuation(word);
    if (core.empty()) {
        if (ends_sentence) ctx.model_sentence_end = true;
        return;
    }
    std::size_t after_first = 0;
    const char32_t first = common::next_scalar(core, after_first);
    const auto& last = ctx.last_char;
    const bool sentence_start =
        last ? (*last == U'\n' || *last == U'.' || *last == U'!' || *last == U'?') : !ctx.no_initial_capital;
    // Only a word whose first letter would change is asked whether it is an address: "example.com"
    // keeps its letters at a sentence start.
    const auto address = [&core] { return is_address_token(common::to_u32(core)); };
    std::string written = core;
    if (sentence_start) {
        if (common::is_lowercase(first) && !address()) written = common::char_to_upper(first) + core.substr(after_first);
    } else if (ctx.model_sentence_end && common::is_uppercase(first) && !address()) {
        const std::string_view rest = std::string_view(core).substr(after_first);
        const bool keeps_i = core == "I" || core.starts_with("I'") || core.starts_with("I\u2019");
        bool inner_capital = false;
        for (std::size_t i = 0; i < rest.size() && !inner_capital;) inner_capital = common::is_uppercase(common::next_scalar(rest, i));
        written = keeps_i || inner_capital ? core : common::char_to_lower(first) + std::string(rest);
    }
    push_word(written, false);
    ctx.last_word = last_word_normalized(core);
    ctx.model_sentence_end = ends_sentence;
}

void SegmentWriter::push_inserted_phrase(std::string_view expansion, std::optional<std::int64_t> library_id) {
    push_word(expansion, true);
    segments_.back().library_id = library_id;
    context_->last_word.reset();
    context_->model_sentence_end = false;
}

void SegmentWriter::push_field_jump(FieldJumpDirection direction) {
    segments_.push_back(ExpansionSegment::jump_segment(direction));
    context_->last_char.reset();
    context_->last_word.reset();
    context_->model_sentence_end = false;
    context_->attach_next = false;
    context_->no_initial_capital = true;
}

// ---- the two steps of the driver -----------------------------------------------------------------

std::optional<std::size_t> try_literal_escape(SegmentWriter& writer, std::span<const std::string_view> words,
                                              bool layout_commands, bool spoken) {
    if ((!spoken && !layout_commands) || words.size() < 2) return std::nullopt;
    const auto pieces = split_words(words[0]);
    if (pieces.size() != 1 || pieces[0] != "literal") return std::nullopt;
    const auto match = match_spoken_punctuation(layout_commands, spoken, words.subspan(1));
    if (!match) return std::nullopt;
    for (std::size_t i = 1; i <= match->words_consumed; ++i) writer.push_word_autocap(words[i]);
    return 1 + match->words_consumed;
}

std::optional<std::size_t> try_spoken_punctuation(SegmentWriter& writer, std::span<const std::string_view> words,
                                                  bool layout_commands, bool spoken,
                                                  const FieldCommandTest& begins_field_command) {
    const auto match = match_spoken_punctuation(layout_commands, spoken, words);
    if (!match) return std::nullopt;
    const SpokenPunctuation& e = *match->entry;
    PunctuationContext& ctx = writer.context();
    const bool plain_word =
        ((e.kind == K::Trailing || e.kind == K::Layout) && is_plain_word_use(e.word_storage[0], e.word_count, ctx.last_word)) ||
        (is_single_colon(e) &&
         !colon_is_mark(words, match->words_consumed, layout_commands, spoken, begins_field_command, ctx));
    if (plain_word) {
        writer.push_word_autocap(words[0]);
        return 1;
    }
    const std::optional<char32_t> mark = model_mark(words[match->words_consumed - 1]);
    switch (e.kind) {
    case K::Closing: writer.push_text(e.output, false); break;
    case K::Opening:
        writer.push_word(e.output, false);
        ctx.attach_next = true;
        break;
    case K::Layout:
        if (!spoken && mark && ctx.last_char && *ctx.last_char != U'\n' && !is_attached_mark(*ctx.last_char)) {
            std::string m;
            common::append_utf8(m, *mark);
            writer.push_text(m, false);
        }
        writer.push_text(e.output, false);
        break;
    case K::Trailing:
        if (!(ctx.last_char && is_attached_mark(*ctx.last_char))) writer.push_text(e.output, false);
        break;
    }
    ctx.last_word.reset();
    ctx.model_sentence_end = mark.has_value() && spoken;
    return match->words_consumed;
}

} // namespace corvane
