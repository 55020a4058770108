#pragma once
// Word helpers: spoken and typed commands, phrase keys and aliases are normalised with these
// before they are compared.
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Cuts at Unicode White_Space and hyphen-minus, trims ASCII punctuation from each piece's ends,
// lower-cases, and drops empty pieces.
std::vector<std::string> split_words(std::string_view text);
// The words of split_words joined with single spaces.
std::string collapse_words(std::string_view text);
// ASCII punctuation removed from both ends, then lower-cased (white space is kept).
std::string trim_to_string(std::string_view text);
std::string join_strings(const std::vector<std::string>& parts, std::string_view separator);

} // namespace corvane
