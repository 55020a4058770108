#pragma once
// Text helpers on ICU. Counts are in Unicode scalar values; all texts are UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

bool is_white_space(char32_t c); // the Unicode White_Space property
// Removes White_Space characters from both ends / the start / the end.
std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_start(std::string_view s);
std::string_view trim_ws_end(std::string_view s);

// Full default case mappings (one character may become several; a capital sigma that ends a word
// becomes the final small sigma).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Number of words: maximal runs of characters that are not White_Space.
std::size_t count_words(std::string_view s);
// Number of Unicode scalar values of valid UTF-8.
std::size_t char_count(std::string_view s);
// The first n scalar values of valid UTF-8 (the whole text when it is shorter); never splits one.
std::string_view take_chars(std::string_view s, std::size_t n);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes the scalar at s[i] (valid UTF-8 assumed) and advances i.
char32_t next_scalar(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// Character classes: the Unicode Alphabetic, Uppercase and Lowercase properties; numeric means the general
// categories Nd, Nl and No.
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// A combining mark: the general categories Mn, Mc and Me (an accent typed after its letter).
bool is_mark(char32_t c);
// A character that shows nothing of its own: the format characters (general category Cf: the soft
// hyphen, the direction marks, the zero-width characters) and the other default-ignorable code
// points (U+034F, the Hangul fillers, the variation selectors, ...).
bool is_invisible(char32_t c);

// Whether two texts are equal when ASCII letters are compared without their case (other bytes
// exactly).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text as scalar values and back (invalid UTF-8 reads as U+FFFD).
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
// The full upper-/lower-case mapping of one character, as UTF-8 (may be several characters).
std::string char_to_upper(char32_t c);
std::string char_to_lower(char32_t c);

} // namespace common
