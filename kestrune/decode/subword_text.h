#pragma once
// Token-text helpers for sentencepiece vocabularies: the word marker "▁" (U+2581) stands for a space
// and a token written "<0xHH>" stands for one raw byte of UTF-8 text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The byte of a byte token: exactly 6 bytes, "<0x" (lower-case x), two characters, ">". The two
// characters are two hexadecimal digits of either case, or "+" and one hexadecimal digit.
std::optional<std::uint8_t> parse_byte_fallback_token(std::string_view token);

// The text with every U+2581 replaced by one space.
std::string replace_word_marker(std::string_view text);

// The texts of the ids, in order; ids outside the list (negative ones too) and "<unk>" are skipped.
std::vector<std::string_view> ids_to_tokens(std::span<const std::int64_t> ids, const std::vector<std::string>& tokens);

// Markers to spaces, concatenated, trimmed of white space at both ends, and " '" turned into "'".
std::string join_sentencepiece_tokens(std::span<const std::string_view> tokens);

} // namespace kestrune
