#include "audio_toolkit/text.h"

#include "common/unicode.h"
#include "text/punctuation.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {
namespace {

// ---- pass 1: custom words ----------------------------------------------------------------------

constexpr std::size_t kMaxKeyBytes = 50;

struct Candidate {
    std::u32string key;
    std::size_t key_bytes = 0;
    std::string code; // soundex_code of the key
    std::size_t word = 0; // index into custom_words
};

std::vector<Candidate> build_candidates(const std::vector<std::string>& words) {
    std::vector<Candidate> out;
    auto add = [&](const std::string& key, std::size_t index) {
        out.push_back(Candidate{common::to_u32(key), key.size(), soundex_code(key), index});
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string key = normalize_match_key(words[i]);
        if (!key.empty()) add(key, i);
        if (words[i].find('&') == std::string::npos) continue;
        std::string spelled;
        for (char c : words[i]) spelled += c == '&' ? std::string(" and ") : std::string(1, c);
        const std::string and_key = normalize_match_key(spelled);
        if (!and_key.empty() && and_key != key) add(and_key, i);
    }
    return out;
}

// The edit distance of a and b when it is at most k (counted only in the band |i - j| <= k);
// none when it is larger.
std::optional<std::size_t> levenshtein_at_most(std::u32string_view a, std::u32string_view b, std::size_t k) {
    const std::size_t na = a.size(), nb = b.size();
    if ((na > nb ? na - nb : nb - na) > k) return std::nullopt;
    const std::size_t far = k + 1; // any distance past k
    thread_local std::vector<std::size_t> row;
    row.resize(nb + 1);
    for (std::size_t j = 0; j <= nb; ++j) row[j] = j <= k ? j : far;
    for (std::size_t i = 1; i <= na; ++i) {
        const std::size_t lo = i > k ? i - k : 1, hi = std::min(nb, i + k);
        std::size_t diagonal = row[lo - 1];
        row[lo - 1] = lo == 1 ? std::min(i, far) : far;
        std::size_t row_min = row[lo - 1];
        for (std::size_t j = lo; j <= hi; ++j) {
            const std::size_t above = row[j];
            const std::size_t value = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            row[j] = std::min(value, far);
            row_min = std::min(row_min, row[j]);
        }
        if (row_min > k) return std::nullopt;
    }
    return row[nb] <= k ? std::optional<std::size_t>(row[nb]) : std::nullopt;
}

// The best candidate for a key: the lowest score strictly below the threshold (the earlier one
// on a tie).
std::optional<std::size_t> best_candidate(const std::string& key, const std::vector<Candidate>& candidates,
                                          double threshold) {
    const std::u32string chars = common::to_u32(key);
    std::optional<std::string> code;
    std::optional<std::size_t> best;
    double best_score = DBL_MAX;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const Candidate& cand = candidates[c];
        const double la = double(key.size()), lb = double(cand.key_bytes), m = std::max(la, lb);
        if (std::fabs(la - lb) > std::max(0.25 * m, 2.0)) continue;
        if (!code) code = soundex_code(key);
        const double factor = *code == cand.code ? 0.3 : 1.0;
        // Only a distance d with d x factor / m below both the threshold and the best score so far
        // can win.
        const double bound = std::min(threshold, best_score) * m / factor;
        const double longest = double(std::max(chars.size(), cand.key.size()));
        const auto distance = levenshtein_at_most(chars, cand.key, std::size_t(std::min(std::floor(bound), longest)));
        if (!distance) continue;
        const double score = double(*distance) / m * factor;
        if (score < threshold && score < best_score) {
            best = c;
            best_score = score;
        }
    }
    return best;
}

// The custom word in the case of the first spoken word: all capitals when every character of the
// spoken word is upper case, a capital first letter when its first character is.
std::string cased_like(std::string_view custom, std::string_view spoken) {
    const std::u32string chars = common::to_u32(spoken);
    if (chars.empty()) return std::string(custom);
    if (std::all_of(chars.begin(), chars.end(), common::is_uppercase)) return common::to_upper(custom);
    if (!common::is_uppercase(chars.front()) || custom.empty()) return std::string(custom);
    std::size_t after = 0;
    const char32_t first = common::next_scalar(custom, after);
    const std::u32string upper = common::to_u32(common::char_to_upper(first));
    std::string out;
    common::append_utf8(out, upper.empty() ? first : upper.front());
    out += custom.substr(after);
    return out;
}

std::string correct_custom_words(std::string_view text, const AppSettings& settings) {
    const auto candidates = build_candidates(settings.custom_words);
    const auto words = split_whitespace_words(text);
    std::vector<std::string> out;
    out.reserve(words.size());
    std::vector<std::string> keys(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) keys[i] = normalize_match_key(words[i]);
    std::size_t i = 0;
    while (i < words.size()) {
        bool matched = false;
        for (std::size_t n = 3; n >= 1 && !matched; --n) {
            if (i + n > words.size()) continue;
            std::string key;
            for (std::size_t k = i; k < i + n; ++k) key += keys[k];
            if (key.empty() || key.size() > kMaxKeyBytes) continue;
            const auto best = best_candidate(key, candidates, settings.word_correction_threshold);
            if (!best) continue;
            const std::string_view leading = split_edge_punctuation(words[i]).first;
            const std::string_view trailing = split_edge_punctuation(words[i + n - 1]).second;
            out.push_back(std::string(leading) + cased_like(settings.custom_words[candidates[*best].word], words[i]) +
                          std::string(trailing));
            i += n;
            matched = true;
        }
        if (!matched) out.emplace_back(words[i++]);
    }
    std::string joined;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k) joined += ' ';
        joined += out[k];
    }
    return joined;
}

// ---- pass 2: filler words ------------------------------------------------------------------------

constexpr std::array<std::string_view, 15> kFillersEn = {"uh", "um", "uhm", "umm", "uhh", "uhhh", "ah", "hmm",
                                                         "hm", "mmm", "mm", "mh", "eh", "ehh", "ha"};
constexpr std::array<std::string_view, 5> kFillersDe = {"äh", "ähm", "hmm", "hm", "mmm"};
constexpr std::array<std::string_view, 4> kFillersEs = {"ehm", "mmm", "hmm", "hm"};
constexpr std::array<std::string_view, 4> kFillersFr = {"euh", "hmm", "hm", "mmm"};
constexpr std::array<std::string_view, 4> kFillersPt = {"ahm", "hmm", "mmm", "hm"};
constexpr std::array<std::string_view, 4> kFillersItCs = {"ehm", "hmm", "mmm", "hm"};
constexpr std::array<std::string_view, 4> kFillersRuUk = {"хм", "ммм", "hmm", "mmm"};
constexpr std::array<std::string_view, 3> kFillersPlTrVi = {"hmm", "mmm", "hm"};
constexpr std::array<std::string_view, 2> kFillersZhArJaKo = {"hmm", "mmm"};
constexpr std::array<std::string_view, 12> kFillersOther = {"uh", "uhm", "umm", "uhh", "uhhh", "ah",
                                                            "hmm", "hm", "mmm", "mm", "mh", "ehh"};

template <std::size_t N>
std::vector<std::string_view> as_list(const std::array<std::string_view, N>& a) {
    return {a.begin(), a.end()};
}

// "(?i)\b<word>\b[,.]?" with the word escaped as a literal; none when it does not compile.
std::unique_ptr<icu::RegexPattern> compile_filler_pattern(std::string_view word) {
    static constexpr std::string_view kSpecial = "#$&()*+-.?[\\]^{|}~";
    std::string escaped;
    for (char c : word) {
        if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    const std::string source = "\\b" + escaped + "\\b[,.]?";
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(source), UREGEX_CASE_INSENSITIVE, parse, status));
    if (U_FAILURE(status)) return nullptr;
    return pattern;
}

// The filler's pattern, compiled once per word: every dictation (and every live update) is
// cleaned, and compiling the patterns took most of a short one's cleaning. A compiled pattern is
// immutable and makes matchers on any thread; the cache starts again past kCachedFillers words.
std::shared_ptr<const icu::RegexPattern> filler_pattern(const std::string& word) {
    static constexpr std::size_t kCachedFillers = 256;
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<const icu::RegexPattern>, std::less<>> cache;
    std::lock_guard l(mu);
    if (auto it = cache.find(word); it != cache.end()) return it->second;
    if (cache.size() >= kCachedFillers) cache.clear();
    std::shared_ptr<const icu::RegexPattern> pattern = compile_filler_pattern(word);
    cache.emplace(word, pattern);
    return pattern;
}

std::string remove_fillers(std::string_view text, const AppSettings& settings) {
    std::vector<std::string> words;
    if (settings.custom_filler_words) {
        words = *settings.custom_filler_words;
    } else {
        for (auto w : filler_words_for_language(settings.selected_language)) words.emplace_back(w);
    }
    if (words.empty()) return std::string(text);
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    for (const auto& word : words) {
        auto pattern = filler_pattern(word);
        if (!pattern) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(), status);
        if (U_SUCCESS(status)) current = replaced;
    }
    std::string out;
    current.toUTF8String(out);
    return out;
}

// ---- pass 3: stutters ----------------------------------------------------------------------------

bool is_alphabetic_word(std::string_view lower) {
    for (std::size_t i = 0; i < lower.size();)
        if (!common::is_alphabetic(common::next_scalar(lower, i))) return false;
    return true;
}

std::string collapse_stutters(std::string_view text) {
    const auto words = split_whitespace_words(text);
    if (words.empty()) return std::string(text);
    std::vector<std::string> lower(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) lower[i] = common::to_lower(words[i]);
    std::string out;
    auto emit = [&](std::string_view w) {
        if (!out.empty()) out += ' ';
        out += w;
    };
    std::size_t i = 0;
    while (i < words.size()) {
        if (!is_alphabetic_word(lower[i])) {
            emit(words[i++]);
            continue;
        }
        std::size_t run = 1;
        while (i + run < words.size() && lower[i + run] == lower[i]) ++run;
        emit(words[i]);
        i += run >= 3 ? run : 1;
    }
    return out;
}

// ---- pass 4: white space -------------------------------------------------------------------------

// Runs of two or more White_Space characters become one space; then both ends are trimmed.
std::string squeeze_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = common::next_scalar(text, i);
        if (!common::is_white_space(c)) {
            out.append(text.substr(start, i - start));
            continue;
        }
        std::size_t end = i, run = 1;
        while (end < text.size()) {
            std::size_t next = end;
            if (!common::is_white_space(common::next_scalar(text, next))) break;
            end = next;
            ++run;
        }
        if (run >= 2)
            out += ' ';
        else
            out.append(text.substr(start, i - start));
        i = end;
    }
    return std::string(common::trim_ws(out));
}

} // namespace

std::string normalize_match_key(std::string_view word) {
    std::string kept;
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t start = i;
        if (common::is_alphanumeric(common::next_scalar(word, i))) kept.append(word.substr(start, i - start));
    }
    return common::to_lower(kept);
}

std::string soundex_code(std::string_view key) {
    std::size_t i = 0;
    const char32_t first = common::next_scalar(key, i);
    std::string out;
    common::append_utf8(out, first);
    auto digit = [](char32_t c) -> char {
        switch (c) {
        case U'b': case U'f': case U'p': case U'v': return '1';
        case U'c': case U'g': case U'j': case U'k': case U'q': case U's': case U'x': case U'z': return '2';
        case U'd': case U't': return '3';
        case U'l': return '4';
        case U'm': case U'n': return '5';
        case U'r': return '6';
        case U'h': case U'w': return '9';
        default: return '0';
        }
    };
    std::string codes;
    while (i < key.size()) {
        const char d = digit(common::next_scalar(key, i));
        if (d == '9') continue;
        if (!codes.empty() && codes.back() == d) continue;
        codes += d;
    }
    std::size_t kept = 0;
    for (char d : codes) {
        if (d == '0') continue;
        if (kept == 3) break;
        out += d;
        ++kept;
    }
    for (; kept < 3; ++kept) out += '0';
    return out;
}

std::pair<std::string_view, std::string_view> split_edge_punctuation(std::string_view word) {
    std::size_t first = std::string_view::npos, last_end = 0;
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t start = i;
        if (common::is_alphanumeric(common::next_scalar(word, i))) {
            if (first == std::string_view::npos) first = start;
            last_end = i;
        }
    }
    if (first == std::string_view::npos) return {word, word};
    return {word.substr(0, first), word.substr(last_end)};
}

std::vector<std::string_view> filler_words_for_language(std::string_view selected_language) {
    const std::string_view code = selected_language.substr(0, selected_language.find_first_of("-_"));
    if (code.size() == 2) {
        if (code == "en") return as_list(kFillersEn);
        if (code == "de") return as_list(kFillersDe);
        if (code == "es") return as_list(kFillersEs);
        if (code == "fr") return as_list(kFillersFr);
        if (code == "pt") return as_list(kFillersPt);
        if (code == "it" || code == "cs") return as_list(kFillersItCs);
        if (code == "ru" || code == "uk") return as_list(kFillersRuUk);
        if (code == "pl" || code == "tr" || code == "vi") return as_list(kFillersPlTrVi);
        if (code == "zh" || code == "ar" || code == "ja" || code == "ko") return as_list(kFillersZhArJaKo);
    }
    return as_list(kFillersOther);
}

std::string clean_transcript_text(std::string_view text, const AppSettings& settings, bool custom_words_in_engine) {
    std::string current(text);
    // A threshold of 0 or below accepts no score, not even an exact match.
    if (!settings.custom_words.empty() && !custom_words_in_engine && settings.word_correction_threshold > 0)
        current = correct_custom_words(current, settings);
    current = remove_fillers(current, settings);
    current = collapse_stutters(current);
    return squeeze_white_space(current);
}

} // namespace corvane
