#include "proofreading/checker.h"

#include "common/unicode.h"

#include <fmt/core.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

namespace corvane::checker {
namespace {

using L = LintKind;
using Fix = CheckerFix;

// ---- characters ----------------------------------------------------------------------------------

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_space(char32_t c) { return c != U'\n' && common::is_white_space(c); }
bool is_ws(char32_t c) { return common::is_white_space(c); }

std::string text(const std::u32string& chars, std::size_t start, std::size_t end) {
    return common::from_u32(std::u32string_view(chars).substr(start, end - start));
}
std::string lower(std::string_view s) { return common::to_lower(s); }

Finding finding(std::size_t start, std::size_t end, L kind, std::string message, std::vector<Fix> fixes) {
    return Finding{start, end, kind, std::move(message), std::move(fixes)};
}
Fix replace(std::string_view with) { return Fix{Fix::Kind::Replace, common::to_u32(with)}; }
Fix remove_text() { return Fix{Fix::Kind::Remove, {}}; }

// The word with its first letter upper-cased.
std::string capitalized(std::string_view word) {
    if (word.empty()) return {};
    std::size_t after = 0;
    const char32_t first = common::next_scalar(word, after);
    return common::char_to_upper(first) + std::string(word.substr(after));
}

bool letters_only(std::u32string_view w) { return !w.empty() && std::all_of(w.begin(), w.end(), common::is_alphabetic); }

// ---- parsing -------------------------------------------------------------------------------------

// Runs an ICU break iterator over the text; `take` decides, from the rule status, which segments
// are kept. Offsets are mapped from UTF-16 units back to characters.
template <class Take>
std::vector<TextSpan> segments(const std::u32string& chars, icu::BreakIterator* it, Take take) {
    std::vector<TextSpan> out;
    if (!it || chars.empty()) return out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(chars.data()),
                                                              int32_t(chars.size()));
    std::vector<std::size_t> to_char(std::size_t(u.length()) + 1, 0);
    for (int32_t i = 0, c = 0; i < u.length(); i = u.moveIndex32(i, 1), ++c) {
        const int32_t next = u.moveIndex32(i, 1);
        for (int32_t k = i; k < next; ++k) to_char[std::size_t(k)] = std::size_t(c);
        to_char[std::size_t(next)] = std::size_t(c) + 1;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        if (take(it->getRuleStatus())) out.push_back({to_char[std::size_t(start)], to_char[std::size_t(end)]});
    return out;
}

// ---- rules ---------------------------------------------------------------------------------------

// The spelling suggestions of one run: full ones for its first misspelled words, the quick ones
// after them.
class Suggestions {
public:
    Suggestions(const WordDictionary& dictionary, const RunLimits& limits)
        : dictionary_(dictionary), full_left_(kFullSuggestionWords), cancel_(limits.cancel) {}
    std::vector<std::string> for_word(std::string_view word) {
        if (cancel_ && cancel_->is_cancelled()) throw Cancelled{};
        if (full_left_ == 0) return dictionary_.quick_suggest(word);
        --full_left_;
        return dictionary_.suggest(word);
    }

private:
    const WordDictionary& dictionary_;
    std::size_t full_left_;
    std::optional<common::CancellationToken> cancel_;
};

struct Context {
    const Document& doc;
    const WordDictionary& dictionary;
    Suggestions& suggestions;
    std::string word_text(std::size_t i) const { return text(doc.chars, doc.words[i].start, doc.words[i].end); }
    std::u32string_view word_chars(std::size_t i) const {
        return std::u32string_view(doc.chars).substr(doc.words[i].start, doc.words[i].end - doc.words[i].start);
    }
    // Word i and word i+1 are separated by exactly one space.
    bool single_space_after(std::size_t i) const {
        return i + 1 < doc.words.size() && doc.words[i + 1].start == doc.words[i].end + 1 &&
               doc.chars[doc.words[i].end] == U' ';
    }
    // Word i and i+1 are separated by white space only (no line break).
    bool spaces_after(std::size_t i) const {
        if (i + 1 >= doc.words.size() || doc.words[i + 1].start == doc.words[i].end) return false;
        for (std::size_t k = doc.words[i].end; k < doc.words[i + 1].start; ++k)
            if (!is_space(doc.chars[k])) return false;
        return true;
    }
    bool knows(const std::string& w) const { return dictionary.knows(w); }
};
using Rule = std::vector<Finding> (*)(const Context&);

// Word indices covered by a multi-word pack term ("lumbar puncture").
std::vector<bool> phrase_coverage(const Context& c) {
    std::vector<bool> covered(c.doc.words.size(), false);
    const auto& phrases = c.dictionary.phrase_terms();
    if (phrases.empty()) return covered;
    for (std::size_t i = 0; i < c.doc.words.size(); ++i) {
        auto it = phrases.find(lower(c.word_text(i)));
        if (it == phrases.end()) continue;
        for (const auto& rest : it->second) {
            std::size_t k = 0;
            while (k < rest.size() && i + 1 + k < c.doc.words.size() && lower(c.word_text(i + 1 + k)) == rest[k]) ++k;
            if (k == rest.size()) std::fill(covered.begin() + i, covered.begin() + i + 1 + k, true);
        }
    }
    return covered;
}

std::vector<Finding> spell_check(const Context& c) {
    std::vector<Finding> out;
    const auto covered = phrase_coverage(c);
    for (std::size_t i = 0; i < c.doc.words.size(); ++i) {
        const auto chars = c.word_chars(i);
        if (covered[i] || !std::any_of(chars.begin(), chars.end(), common::is_alphabetic)) continue;
        const std::string word = c.word_text(i);
        if (c.knows(word)) continue;
        std::vector<Fix> fixes;
        for (const auto& s : c.suggestions.for_word(word)) fixes.push_back(replace(s));
        out.push_back(finding(c.doc.words[i].start, c.doc.words[i].end, L::Spelling,
                              fmt::format("\u201C{}\u201D is not in the dictionary.", word), std::move(fixes)));
    }
    return out;
}

std::vector<Finding> extra_spaces(const Context& c) {
    std::vector<Finding> out;
    const auto& s = c.doc.chars;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] != U' ' || s[i - 1] == U' ' || is_ws(s[i - 1])) continue;
        std::size_t end = i;
        while (end < s.size() && s[end] == U' ') ++end;
        if (end - i >= 2 && end < s.size() && !is_ws(s[end]))
            out.push_back(finding(i, end, L::Formatting, "Use one space between words.", {replace(" ")}));
        i = end;
    }
    return out;
}

std::vector<Finding> comma_fixes(const Context& c) {
    std::vector<Finding> out;
    const auto& s = c.doc.chars;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != U',') continue;
        std::size_t start = i;
        while (start > 0 && is_space(s[start - 1])) --start;
        const bool space_before = start < i && start > 0;
        const bool letter_after = i + 1 < s.size() && common::is_alphabetic(s[i + 1]);
        if (!space_before && !letter_after) continue;
        if (!space_before) start = i;
        out.push_back(finding(start, i + 1, L::Punctuation, "Put the comma right after the word, with a space after it.",
                              {replace(letter_after ? ", " : ",")}));
    }
    return out;
}

std::vector<Finding> no_french_spaces(const Context& c) {
    std::vector<Finding> out;
    const auto& s = c.doc.chars;
    static constexpr std::u32string_view kMarks = U".!?;:";
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (kMarks.find(s[i]) == std::u32string_view::npos || !is_space(s[i - 1])) continue;
        if (s[i] == U'.' && i + 1 < s.size() && s[i + 1] == U'.') continue; // an ellipsis
        if (i + 1 < s.size() && !is_ws(s[i + 1]) && kMarks.find(s[i + 1]) == std::u32string_view::npos &&
            s[i + 1] != U'"' && s[i + 1] != U')')
            continue; // ".5", ".txt"
        std::size_t start = i;
        while (start > 0 && is_space(s[start - 1])) --start;
        if (start == 0 || s[start - 1] == U'\n') continue;
        std::string mark;
        common::append_utf8(mark, s[i]);
        out.push_back(finding(start, i, L::Formatting, fmt::format("Remove the space before \u201C{}\u201D.", mark),
                              {remove_text()}));
    }
    return out;
}

std::vector<Finding> wrong_apostrophe(const Context& c) {
    std::vector<Finding> out;
    const auto& s = c.doc.chars;
    static constexpr std::array<std::u32string_view, 7> kSuffixes = {U"t", U"s", U"d", U"m", U"ll", U"re", U"ve"};
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if ((s[i] != U';' && s[i] != U'`' && s[i] != U'\u00B4') || !common::is_alphabetic(s[i - 1])) continue;
        std::size_t end = i + 1;
        while (end < s.size() && common::is_alphabetic(s[end])) ++end;
        const std::u32string suffix = common::to_u32(lower(text(s, i + 1, end)));
        if (std::find(kSuffixes.begin(), kSuffixes.end(), suffix) == kSuffixes.end()) continue;
        out.push_back(finding(i, i + 1, L::Punctuation, "Use an apostrophe here.", {replace("'")}));
    }
    return out;
}

std::vector<Finding> ellipsis_length(const Context& c) {
    std::vector<Finding> out;
    const auto& s = c.doc.chars;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != U'.') continue;
        std::size_t end = i;
        while (end < s.size() && s[end] == U'.') ++end;
        if (end - i >= 4) out.push_back(finding(i, end, L::Punctuation, "Use three dots for an ellipsis.", {replace("...")}));
        i = end;
    }
    return out;
}

// Abbreviations whose full stop does not end a sentence.
bool is_abbreviation_before(const std::u32string& s, std::size_t dot) {
    static constexpr std::array<std::string_view, 16> kAbbreviations = {
        "dr", "mr", "mrs", "ms", "vs", "etc", "approx", "st", "jr", "sr", "prof", "no", "fig", "e.g", "i.e", "cf"};
    std::size_t start = dot;
    while (start > 0 && !is_ws(s[start - 1])) --start;
    const std::string token = lower(text(s, start, dot));
    return token.find('.') != std::string::npos ||
           std::find(kAbbreviations.begin(), kAbbreviations.end(), token) != kAbbreviations.end();
}

// A sentence starts at the word: the text start, a line break, or a sentence mark before it (after
// white space and opening quotes), a full stop only when it does not close an abbreviation.
bool starts_sentence(const std::u32string& s, std::size_t at) {
    static constexpr std::u32string_view kOpening = U"\"'([\u201C\u2018";
    std::size_t i = at;
    while (i > 0 && kOpening.find(s[i - 1]) != std::u32string_view::npos) --i;
    const std::size_t before_space = i;
    while (i > 0 && is_space(s[i - 1])) --i;
    if (i == 0 || s[i - 1] == U'\n') return true;
    if (i == before_space) return false; // a mark directly before the word ("3.5", "a.b")
    const char32_t mark = s[i - 1];
    if (mark == U'!' || mark == U'?') return true;
    return mark == U'.' && !(i >= 2 && s[i - 2] == U'.') && !is_abbreviation_before(s, i - 1);
}

std::vector<Finding> sentence_capitalization(const Context& c) {
    std::vector<Finding> out;
    std::vector<bool> icu_start(c.doc.chars.size() + 1, false);
    for (const auto& sentence : c.doc.sentences) icu_start[sentence.start] = true;
    for (std::size_t w = 0; w < c.doc.words.size(); ++w) {
        const auto chars = c.word_chars(w);
        if (!common::is_lowercase(chars.front()) || !letters_only(chars)) continue;
        if (std::any_of(chars.begin() + 1, chars.end(), common::is_uppercase)) continue; // iPhone, eGFR
        const std::size_t start = c.doc.words[w].start;
        bool first_of_icu_sentence = false;
        for (std::size_t k = start; k > 0 && !first_of_icu_sentence; --k) {
            if (icu_start[k]) first_of_icu_sentence = true;
            if (!is_ws(c.doc.chars[k - 1])) break;
        }
        if (!starts_sentence(c.doc.chars, start) && !(first_of_icu_sentence && is_sentence_start(c.doc.chars, start)))
            continue;
        const std::string word = c.word_text(w);
        out.push_back(finding(start, c.doc.words[w].end, L::Capitalization, "Start the sentence with a capital letter.",
                              {replace(capitalized(word))}));
    }
    return out;
}

// "w/" and "w/o" standing at the start of a token.
std::vector<Finding> expand_with_forms(const Context& c, bool without) {
    std::vector<Finding> out;
    const auto& s = c.doc.chars;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if ((s[i] != U'w' && s[i] != U'W') || s[i + 1] != U'/') continue;
        if (i > 0 && !is_ws(s[i - 1]) && s[i - 1] != U'(') continue;
        const bool o = i + 2 < s.size() && (s[i + 2] == U'o' || s[i + 2] == U'O') &&
                       (i + 3 >= s.size() || !common::is_alphabetic(s[i + 3]));
        if (o != without) continue;
        const std::size_t end = i + (without ? 3 : 2);
        const std::string word = without ? "without" : "with";
        const bool glued = end < s.size() && (common::is_alphabetic(s[end]) || is_digit(s[end]));
        out.push_back(finding(i, end, L::Style, fmt::format("Write \u201C{}\u201D in full.", word),
                              {replace(glued ? word + " " : word)}));
    }
    return out;
}
std::vector<Finding> expand_with(const Context& c) { return expand_with_forms(c, false); }
std::vector<Finding> expand_without(const Context& c) { return expand_with_forms(c, true); }

std::vector<Finding> expand_time_shorthands(const Context& c) {
    struct Unit {
        std::string_view short_form, singular, plural;
    };
    static constexpr std::array<Unit, 12> kUnits = {{{"hr", "hour", "hours"},     {"hrs", "hours", "hours"},
                                                    {"min", "minute", "minutes"}, {"mins", "minutes", "minutes"},
                                                    {"sec", "second", "seconds"}, {"secs", "seconds", "seconds"},
                                                    {"wk", "week", "weeks"},      {"wks", "weeks", "weeks"},
                                                    {"mo", "month", "months"},    {"mos", "months", "months"},
                                                    {"yr", "year", "years"},      {"yrs", "years", "years"}}};
    std::vector<Finding> out;
    for (std::size_t i = 1; i < c.doc.words.size(); ++i) {
        const std::string unit = lower(c.word_text(i));
        const auto it = std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.short_form == unit; });
        if (it == kUnits.end()) continue;
        const auto number = c.word_chars(i - 1);
        if (!std::all_of(number.begin(), number.end(), is_digit)) continue;
        const std::size_t gap = c.doc.words[i].start - c.doc.words[i - 1].end;
        if (gap > 1 || (gap == 1 && c.doc.chars[c.doc.words[i - 1].end] != U' ')) continue;
        const std::string_view full = number == U"1" ? it->singular : it->plural;
        const std::string fix = gap == 0 ? " " + std::string(full) : std::string(full);
        out.push_back(finding(c.doc.words[i].start, c.doc.words[i].end, L::Style,
                              fmt::format("Write \u201C{}\u201D in full.", full), {replace(fix)}));
    }
    return out;
}

std::vector<Finding> numeric_range_en_dash(const Context& c) {
    std::vector<Finding> out;
    const auto& s = c.doc.chars;
    auto number_at = [&](std::size_t from, std::size_t to) {
        long value = 0;
        for (std::size_t k = from; k < to; ++k) value = value * 10 + long(s[k] - U'0');
        return value;
    };
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] != U'-' || !is_digit(s[i - 1]) || !is_digit(s[i + 1])) continue;
        std::size_t a = i, b = i + 1;
        while (a > 0 && is_digit(s[a - 1])) --a;
        while (b < s.size() && is_digit(s[b])) ++b;
        const bool other_hyphen = (a > 0 && (s[a - 1] == U'-' || s[a - 1] == U'/' || s[a - 1] == U'.')) ||
                                  (b < s.size() && (s[b] == U'-' || s[b] == U'/' || common::is_alphabetic(s[b])));
        if (other_hyphen || i - a > 6 || b - i - 1 > 6 || number_at(a, i) >= number_at(i + 1, b)) continue;
        out.push_back(finding(i, i + 1, L::Formatting, "Use an en dash in a number range.", {replace("\u2013")}));
    }
    return out;
}

std::vector<Finding> ok_to_okay(const Context& c) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i < c.doc.words.size(); ++i) {
        const std::string word = c.word_text(i);
        if (word != "ok" && word != "Ok" && word != "OK") continue;
        const std::size_t start = c.doc.words[i].start;
        if (start > 0 && (c.doc.chars[start - 1] == U'.' || c.doc.chars[start - 1] == U'/')) continue;
        const bool capital = word == "Ok" || (word == "OK" && is_sentence_start(c.doc.chars, start));
        out.push_back(finding(start, c.doc.words[i].end, L::WordChoice, "Write \u201Cokay\u201D.",
                              {replace(capital ? "Okay" : "okay")}));
    }
    return out;
}

// Two words joined into one, keeping the first word's capital.
std::string joined(const std::string& a, const std::string& b) { return a + b; }

std::vector<Finding> compound_nouns(const Context& c) {
    static const std::unordered_map<std::string, std::string> kCompounds = {
        {"bed side", "bedside"},     {"blood stream", "bloodstream"}, {"heart beat", "heartbeat"},
        {"head ache", "headache"},   {"back ache", "backache"},       {"tooth ache", "toothache"},
        {"stomach ache", "stomachache"}, {"ear ache", "earache"},     {"work load", "workload"},
        {"health care", "healthcare"}, {"paper work", "paperwork"},   {"wheel chair", "wheelchair"},
        {"eye sight", "eyesight"},   {"finger tip", "fingertip"},     {"fore arm", "forearm"},
        {"nose bleed", "nosebleed"}, {"check list", "checklist"},     {"data base", "database"},
        {"web site", "website"},     {"week end", "weekend"},         {"life style", "lifestyle"},
        {"time line", "timeline"},   {"note book", "notebook"},       {"text book", "textbook"},
        {"care giver", "caregiver"}, {"eye lid", "eyelid"},           {"heart burn", "heartburn"},
        {"tooth brush", "toothbrush"}, {"birth day", "birthday"},     {"side walk", "sidewalk"},
    };
    std::vector<Finding> out;
    for (std::size_t i = 0; i + 1 < c.doc.words.size(); ++i) {
        if (!c.spaces_after(i)) continue;
        const std::string first = c.word_text(i), second = c.word_text(i + 1);
        const auto it = kCompounds.find(lower(first) + " " + lower(second));
        if (it == kCompounds.end()) continue;
        const std::u32string first_chars(c.word_chars(i));
        const std::string fix = common::is_uppercase(first_chars.front()) ? capitalized(it->second) : it->second;
        out.push_back(finding(c.doc.words[i].start, c.doc.words[i + 1].end, L::WordChoice,
                              fmt::format("Write \u201C{}\u201D as one word.", fix), {replace(fix)}));
    }
    return out;
}

std::vector<Finding> merge_words(const Context& c) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i + 1 < c.doc.words.size(); ++i) {
        if (!c.single_space_after(i) || !letters_only(c.word_chars(i)) || !letters_only(c.word_chars(i + 1))) continue;
        const std::string a = c.word_text(i), b = c.word_text(i + 1);
        if (c.knows(a) && c.knows(b)) continue;
        const std::string whole = joined(a, b);
        if (common::char_count(whole) < 4 || !c.knows(whole)) continue;
        out.push_back(finding(c.doc.words[i].start, c.doc.words[i + 1].end, L::BoundaryError,
                              fmt::format("Did you mean \u201C{}\u201D?", whole), {replace(whole)}));
    }
    return out;
}

std::vector<Finding> transposed_space(const Context& c) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i + 1 < c.doc.words.size(); ++i) {
        if (!c.single_space_after(i) || !letters_only(c.word_chars(i)) || !letters_only(c.word_chars(i + 1))) continue;
        const std::u32string a(c.word_chars(i)), b(c.word_chars(i + 1));
        if (c.knows(common::from_u32(a)) && c.knows(common::from_u32(b))) continue;
        std::vector<std::pair<std::u32string, std::u32string>> tries;
        if (a.size() > 1) tries.emplace_back(a.substr(0, a.size() - 1), a.back() + b);
        if (b.size() > 1) tries.emplace_back(a + b.front(), b.substr(1));
        for (const auto& [x, y] : tries) {
            const std::string left = common::from_u32(x), right = common::from_u32(y);
            if (!c.knows(left) || !c.knows(right)) continue;
            const std::string fix = left + " " + right;
            out.push_back(finding(c.doc.words[i].start, c.doc.words[i + 1].end, L::BoundaryError,
                                  fmt::format("Did you mean \u201C{}\u201D?", fix), {replace(fix)}));
            break;
        }
    }
    return out;
}

std::vector<Finding> disjoint_prefixes(const Context& c) {
    static constexpr std::array<std::string_view, 21> kPrefixes = {
        "anti", "bi", "co", "de", "dis", "hyper", "hypo", "inter", "intra", "micro", "mis",
        "multi", "non", "post", "pre", "re", "semi", "sub", "trans", "tri", "un"};
    std::vector<Finding> out;
    for (std::size_t i = 0; i + 1 < c.doc.words.size(); ++i) {
        if (!c.single_space_after(i) || !letters_only(c.word_chars(i + 1))) continue;
        const std::string prefix = c.word_text(i);
        if (std::find(kPrefixes.begin(), kPrefixes.end(), lower(prefix)) == kPrefixes.end()) continue;
        const std::string whole = joined(prefix, c.word_text(i + 1));
        if (!c.knows(whole)) continue;
        out.push_back(finding(c.doc.words[i].start, c.doc.words[i + 1].end, L::BoundaryError,
                              fmt::format("Join the prefix: \u201C{}\u201D.", whole), {replace(whole)}));
    }
    return out;
}

// Whether the word is said with a vowel sound at its start.
bool starts_with_vowel_sound(std::u32string_view word) {
    const std::string w = lower(common::from_u32(word));
    if (w.empty()) return false;
    if (is_digit(word.front())) return w.front() == '8' || w == "11" || w == "18";
    const bool initialism = word.size() == 1 || std::all_of(word.begin(), word.end(), [](char32_t ch) {
                                return (ch >= 'A' && ch <= 'Z') || is_digit(ch);
                            });
    if (initialism) return std::string_view("aefhilmnorsx").find(w.front()) != std::string_view::npos;
    for (std::string_view p : {"hour", "honest", "honor", "honour", "heir"})
        if (w.starts_with(p)) return true;
    if (w.starts_with("uni") && !w.starts_with("unin") && !w.starts_with("unim")) return false;
    for (std::string_view p : {"one", "once", "eu", "ewe", "use", "usu", "uten", "uter", "util", "uto", "ura", "ure",
                               "uri", "uro", "uku", "ubi"})
        if (w.starts_with(p)) return false;
    return std::string_view("aeiou").find(w.front()) != std::string_view::npos;
}

std::vector<Finding> a_an(const Context& c) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i + 1 < c.doc.words.size(); ++i) {
        const std::string article = c.word_text(i);
        const std::string low = lower(article);
        if (low != "a" && low != "an") continue;
        const std::size_t start = c.doc.words[i].start;
        if (article != low && !is_sentence_start(c.doc.chars, start)) continue; // "vitamin A"
        if (!c.spaces_after(i)) continue;
        const bool vowel = starts_with_vowel_sound(c.word_chars(i + 1));
        if ((low == "an") == vowel) continue;
        const std::string fix = vowel ? (article == "A" ? "An" : "an") : (article == "An" || article == "AN" ? "A" : "a");
        out.push_back(finding(start, c.doc.words[i].end, L::Grammar, fmt::format("Use \u201C{}\u201D here.", fix),
                              {replace(fix)}));
    }
    return out;
}

struct CuratedRule {
    std::string_view name;
    Rule run;
};
const std::array<CuratedRule, 17> kRules = {{
    {"AnA", a_an},
    {"CommaFixes", comma_fixes},
    {"CompoundNouns", compound_nouns},
    {"DisjointPrefixes", disjoint_prefixes},
    {"EllipsisLength", ellipsis_length},
    {"ExpandTimeShorthands", expand_time_shorthands},
    {"ExpandWith", expand_with},
    {"ExpandWithout", expand_without},
    {"MergeWords", merge_words},
    {"NoFrenchSpaces", no_french_spaces},
    {"NumericRangeEnDash", numeric_range_en_dash},
    {"OkToOkay", ok_to_okay},
    {"SentenceCapitalization", sentence_capitalization},
    {"Spaces", extra_spaces},
    {"SpellCheck", spell_check},
    {"TransposedSpace", transposed_space},
    {"WrongApostrophe", wrong_apostrophe},
}};

class CuratedRuleGroup final : public RuleGroup {
public:
    explicit CuratedRuleGroup(std::shared_ptr<const WordDictionary> dictionary) : dictionary_(std::move(dictionary)) {
        config_ = default_config();
    }
    std::vector<std::string> rule_names() const override {
        std::vector<std::string> names;
        for (const auto& r : kRules) names.emplace_back(r.name);
        return names;
    }
    RuleConfig default_config() const override {
        RuleConfig config;
        for (const auto& r : kRules) config.emplace(r.name, true);
        return config;
    }
    void set_config(RuleConfig config) override { config_ = std::move(config); }
    RuleFindings run(const Document& document, const RunLimits& limits) override {
        Suggestions suggestions(*dictionary_, limits);
        const Context context{document, *dictionary_, suggestions};
        RuleFindings out;
        for (const auto& r : kRules) {
            const auto it = config_.find(r.name);
            if (it == config_.end() || !it->second) continue;
            auto findings = r.run(context);
            for (auto& f : findings) f.kind = kind_of(r.name, f.kind);
            if (!findings.empty()) out.emplace(std::string(r.name), std::move(findings));
        }
        return out;
    }

private:
    static LintKind kind_of(std::string_view rule, LintKind fallback) {
        for (const auto& k : CURATED_RULE_KINDS)
            if (k.rule == rule) return k.kind;
        return fallback;
    }
    std::shared_ptr<const WordDictionary> dictionary_;
    RuleConfig config_;
};

} // namespace

const std::array<RuleKind, 17> CURATED_RULE_KINDS = {{
    {"AnA", L::Grammar},
    {"CommaFixes", L::Punctuation},
    {"CompoundNouns", L::WordChoice},
    {"DisjointPrefixes", L::BoundaryError},
    {"EllipsisLength", L::Punctuation},
    {"ExpandTimeShorthands", L::Style},
    {"ExpandWith", L::Style},
    {"ExpandWithout", L::Style},
    {"MergeWords", L::BoundaryError},
    {"NoFrenchSpaces", L::Formatting},
    {"NumericRangeEnDash", L::Formatting},
    {"OkToOkay", L::WordChoice},
    {"SentenceCapitalization", L::Capitalization},
    {"Spaces", L::Formatting},
    {"SpellCheck", L::Spelling},
    {"TransposedSpace", L::BoundaryError},
    {"WrongApostrophe", L::Punctuation},
}};

Document parse_prose(std::u32string chars) {
    Document doc;
    doc.chars = std::move(chars);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getUS(), status));
    if (U_SUCCESS(status))
        doc.words = segments(doc.chars, words.get(), [](int32_t rule) { return rule >= UBRK_WORD_NONE_LIMIT; });
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> sentences(icu::BreakIterator::createSentenceInstance(icu::Locale::getUS(), status));
    if (U_SUCCESS(status)) doc.sentences = segments(doc.chars, sentences.get(), [](int32_t) { return true; });
    return doc;
}

std::unique_ptr<RuleGroup> curated_rule_group(std::shared_ptr<const WordDictionary> dictionary) {
    return std::make_unique<CuratedRuleGroup>(std::move(dictionary));
}

} // namespace corvane::checker
