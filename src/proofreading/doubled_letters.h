#pragma once
// Doubled-letter detection, the first stage of the proofreading analysis: words that look as if a
// key was hit twice.
//   - spelling errors: an unknown word that becomes a known one with doubled letters typed once
//     ("tthe" -> "the", "nurrse" -> "nurse");
//   - real-word errors: a known word that, next to its neighbours, stands for a short function word
//     with one letter doubled ("wee will" -> "we will", "thee patient" -> "the patient").
// Lower-case words only; technical tokens (addresses, paths, codes, numbers) are never examined.
// Pure: reads its arguments and the shared, unchanging dictionary; takes no lock of its own.
#include "proofreading/word_dictionary.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane {

struct DoubledFinding {
    std::string original;    // the word as typed
    std::string replacement; // the proposed word
    std::size_t start = 0;   // character offsets of the word, end exclusive
    std::size_t end = 0;
    bool real_word = false;
    bool operator==(const DoubledFinding&) const = default;
};

struct ScannedWord {
    std::u32string word;
    std::u32string gap; // the characters since the previous word (or the text start)
    std::size_t start = 0;
    std::size_t end = 0;
    bool is_protected = false; // its first character lies in a technical token
};

// Words start at a letter and run over letters; an apostrophe (' or ’) belongs to a word only when
// a letter follows it. `protection` marks the characters of technical tokens.
std::vector<ScannedWord> scan_words(std::u32string_view chars, const std::vector<bool>& protection);

// The findings in text order. custom_words: the user's words, lower-cased (never flagged, and
// accepted as corrections).
std::vector<DoubledFinding> detect_doubled_letters(std::u32string_view chars, const WordDictionary& dictionary,
                                                   const std::unordered_set<std::string>& custom_words);

} // namespace corvane
