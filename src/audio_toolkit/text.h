#pragma once
// Transcript cleanup: every transcript a speech engine produces goes through
// clean_transcript_text before anything else sees it (batch results, the live stream's final text
// and its committed pieces, field streaming). Four passes, always in this order:
//   1. custom words: runs of one to three spoken words that sound or look like one of the user's
//      custom words become that word ("meta prolol" -> "Metoprolol");
//   2. filler words ("uh", "hmm", ... by the transcription language, or the user's own list) go;
//   3. a purely alphabetic word said three or more times in a row is kept once;
//   4. white space: one line of words separated by single spaces, trimmed.
// Pure and reentrant; it reads only custom_words, word_correction_threshold, selected_language and
// custom_filler_words of the settings it is given, and never fails.
#include "settings/settings.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// custom_words_in_engine: the custom words were already handed to the recogniser as its prompt (a
// native whisper model); pass 1 is then skipped. Every other caller passes false.
std::string clean_transcript_text(std::string_view text, const AppSettings& settings, bool custom_words_in_engine);

// The letters and digits of the word, each lower-cased (full mapping), concatenated.
std::string normalize_match_key(std::string_view word);
// The four-character phonetic code of a non-empty key (American Soundex, except that h and w do
// not separate equal codes and the first letter never absorbs the next: "pfister" -> "p123").
std::string soundex_code(std::string_view key);
// The characters before the first and after the last letter or digit; a word without any gives
// the whole word twice.
std::pair<std::string_view, std::string_view> split_edge_punctuation(std::string_view word);
// The built-in filler words for a selected_language value ("en-US", "pt_BR", "auto", ...).
std::vector<std::string_view> filler_words_for_language(std::string_view selected_language);

} // namespace corvane
