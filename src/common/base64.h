#pragma once
#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding required and canonical (unused trailing bits zero); nothing on any
// other text.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet ("-" and "_"), no padding (RFC 4648 section 5): a symbol outside the alphabet
// (padding included), a final group of one symbol or non-zero spare bits in the last symbol is
// an error that says which.
Result<std::string> base64url_decode_unpadded(std::string_view text);

} // namespace common
