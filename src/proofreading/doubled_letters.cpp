#include "proofreading/doubled_letters.h"

#include "common/unicode.h"
#include "text/cleanup_rules.h"

#include <algorithm>
#include <array>
#include <optional>

namespace corvane {
namespace {

template <std::size_t N>
using Words = std::array<std::string_view, N>;

constexpr Words<19> kDeterminers = {"the", "a", "an", "this", "that", "these", "those", "our", "their", "his",
                                    "her", "my", "your", "its", "each", "every", "old", "country", "local"};
constexpr Words<15> kModalWords = {"will", "would", "may", "might", "must", "should", "could", "can",
                                   "shall", "cannot", "won't", "wouldn't", "shouldn't", "couldn't", "not"};
constexpr Words<19> kBeComplements = {"seen", "able", "sure", "evaluated", "done", "given", "made",
                                      "taken", "discharged", "continued", "started", "followed", "admitted", "scheduled",
                                      "honest", "clear", "safe", "careful", "aware"};
constexpr Words<29> kOfNouns = {"history", "because", "instead", "some", "most", "many", "none", "part",
                                "kind", "sort", "couple", "number", "course", "majority", "result",
                                "consisting", "composed", "aware", "capable", "think", "regardless", "ahead",
                                "signs", "symptoms", "risk", "risks", "dose", "doses", "use"};
constexpr Words<38> kAsFollowers = {"well", "needed", "soon", "much", "long", "far", "of", "per",
                                    "directed", "tolerated", "such", "if", "though", "discussed", "noted", "above",
                                    "below", "follows", "before", "previously", "usual", "possible", "always",
                                    "expected", "prescribed", "instructed", "outlined", "we", "you", "she", "he",
                                    "they", "i", "part", "an", "a", "opposed", "mentioned"};
constexpr Words<34> kInFollowers = {"the", "this", "that", "a", "an", "his", "her", "their", "my",
                                    "our", "your", "its", "order", "addition", "case", "which", "bed",
                                    "clinic", "person", "general", "place", "front", "time", "pain", "room",
                                    "office", "regards", "terms", "fact", "detail", "two", "three", "one", "about"};
constexpr Words<42> kWeFollowers = {"will", "are", "were", "have", "had", "can", "could", "should", "would",
                                    "need", "discussed", "recommend", "recommended", "reviewed", "plan", "planned",
                                    "started", "spoke", "did", "do", "may", "might", "must", "shall", "went",
                                    "saw", "agreed", "talked", "called", "sent", "appreciate", "look", "hope",
                                    "thank", "want", "wanted", "decided", "also", "ordered", "received",
                                    "already", "just"};
constexpr Words<11> kBeeContext = {"hive", "hives", "sting", "stings", "stung", "venom", "keeper", "keepers",
                                   "pollen", "colony", "allergy"};
constexpr Words<19> kTheeKeptAfter = {"i", "or", "to", "is", "be", "and", "but", "nor", "art", "not",
                                      "for", "hast", "hath", "wilt", "will", "thou", "well", "shalt", "shall"};
constexpr Words<13> kTheeKeptBefore = {"of", "unto", "with", "love", "upon", "bless", "before", "to", "for",
                                       "thou", "thank", "praise", "beseech"};

template <std::size_t N>
bool in(const Words<N>& list, const std::optional<std::string>& word) {
    return word && std::find(list.begin(), list.end(), *word) != list.end();
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// A neighbour's gap must be spaces and tabs only, and not empty.
bool plain_gap(const std::u32string& gap) {
    return !gap.empty() && std::all_of(gap.begin(), gap.end(), [](char32_t c) { return c == U' ' || c == U'\t'; });
}

std::optional<std::string> lower_word(const ScannedWord& w) { return common::to_lower(common::from_u32(w.word)); }

// The real-word rule for a known word: the replacement, or none.
std::optional<std::string_view> context_replacement(std::string_view norm, const std::optional<std::string>& prev,
                                                    const std::optional<std::string>& next) {
    if (norm == "wee") return in(kWeFollowers, next) ? std::optional<std::string_view>("we") : std::nullopt;
    if (norm == "inn")
        return in(kInFollowers, next) && !in(kDeterminers, prev) ? std::optional<std::string_view>("in") : std::nullopt;
    if (norm == "bee") {
        const bool be = !in(kBeeContext, next) && !in(kDeterminers, prev) &&
                        (in(kModalWords, prev) || (prev == "to" && in(kBeComplements, next)));
        return be ? std::optional<std::string_view>("be") : std::nullopt;
    }
    if (norm == "ass")
        return in(kAsFollowers, next) && !in(kDeterminers, prev) ? std::optional<std::string_view>("as") : std::nullopt;
    if (norm == "off")
        return in(kOfNouns, prev) && next && *next != "of" ? std::optional<std::string_view>("of") : std::nullopt;
    if (norm == "thee")
        return next && !in(kTheeKeptAfter, next) && !in(kTheeKeptBefore, prev) ? std::optional<std::string_view>("the")
                                                                                 : std::nullopt;
    return std::nullopt;
}

struct Run {
    std::size_t start; // index into the word's characters
    std::size_t length;
};

std::vector<Run> doubled_runs(const std::u32string& word) {
    std::vector<Run> runs;
    std::size_t i = 0;
    while (i < word.size()) {
        std::size_t j = i + 1;
        while (j < word.size() && word[j] == word[i]) ++j;
        if (j - i >= 2 && common::is_alphabetic(word[i])) runs.push_back({i, j - i});
        i = j;
    }
    return runs;
}

std::size_t letter_count(std::u32string_view s) { return std::size_t(std::count_if(s.begin(), s.end(), common::is_alphabetic)); }

// The known word with the fewest letters removed from doubled runs, unless another spelling ties.
std::optional<std::u32string> spelling_candidate(const std::u32string& norm, const WordDictionary& dictionary,
                                                 const std::unordered_set<std::string>& custom_words) {
    const auto runs = doubled_runs(norm);
    if (runs.empty() || runs.size() > 5) return std::nullopt;
    std::size_t combinations = 1;
    for (const auto& r : runs) combinations *= r.length == 2 ? 2 : 3;
    std::optional<std::u32string> best;
    std::size_t best_removed = 0;
    bool ambiguous = false;
    for (std::size_t counter = 1; counter < combinations; ++counter) {
        std::u32string candidate;
        std::size_t removed = 0, digits = counter, pos = 0;
        for (const auto& r : runs) {
            const std::size_t radix = r.length == 2 ? 2 : 3, choice = digits % radix;
            digits /= radix;
            candidate.append(norm, pos, r.start + r.length - choice - pos);
            pos = r.start + r.length;
            removed += choice;
        }
        candidate.append(norm, pos);
        if (letter_count(candidate) < 2) continue;
        const std::string text = common::from_u32(candidate);
        if (!custom_words.contains(text) && !dictionary.knows_exact(text)) continue;
        if (!best || removed < best_removed) {
            best = candidate;
            best_removed = removed;
            ambiguous = false;
        } else if (removed == best_removed && candidate != *best) {
            ambiguous = true;
        }
    }
    if (ambiguous) return std::nullopt;
    return best;
}

} // namespace

std::vector<ScannedWord> scan_words(std::u32string_view chars, const std::vector<bool>& protection) {
    std::vector<ScannedWord> words;
    std::size_t previous_end = 0, i = 0;
    while (i < chars.size()) {
        if (!common::is_alphabetic(chars[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < chars.size() &&
               (common::is_alphabetic(chars[i]) || (is_apostrophe(chars[i]) && i + 1 < chars.size() && common::is_alphabetic(chars[i + 1]))))
            ++i;
        ScannedWord w;
        w.word = std::u32string(chars.substr(start, i - start));
        w.gap = std::u32string(chars.substr(previous_end, start - previous_end));
        w.start = start;
        w.end = i;
        w.is_protected = start < protection.size() && protection[start];
        words.push_back(std::move(w));
        previous_end = i;
    }
    return words;
}

std::vector<DoubledFinding> detect_doubled_letters(std::u32string_view chars, const WordDictionary& dictionary,
                                                   const std::unordered_set<std::string>& custom_words) {
    const auto words = scan_words(chars, token_marks(chars, is_technical_token));
    std::vector<DoubledFinding> out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const ScannedWord& w = words[k];
        if (w.is_protected || std::any_of(w.word.begin(), w.word.end(), common::is_uppercase)) continue;
        std::u32string norm = w.word;
        std::replace(norm.begin(), norm.end(), U'\u2019', U'\'');
        if (letter_count(norm) < 3) continue;
        const std::string norm_text = common::from_u32(norm);
        if (custom_words.contains(norm_text)) continue;
        const std::string original = common::from_u32(w.word);
        if (dictionary.knows(norm_text)) {
            std::optional<std::string> prev, next;
            if (k > 0 && plain_gap(w.gap)) prev = lower_word(words[k - 1]);
            if (k + 1 < words.size() && plain_gap(words[k + 1].gap) && !words[k + 1].is_protected)
                next = lower_word(words[k + 1]);
            if (auto replacement = context_replacement(norm_text, prev, next))
                out.push_back({original, std::string(*replacement), w.start, w.end, true});
            continue;
        }
        auto candidate = spelling_candidate(norm, dictionary, custom_words);
        if (!candidate) continue;
        if (w.word.find(U'\u2019') != std::u32string::npos) std::replace(candidate->begin(), candidate->end(), U'\'', U'\u2019');
        out.push_back({original, common::from_u32(*candidate), w.start, w.end, false});
    }
    return out;
}

} // namespace corvane
