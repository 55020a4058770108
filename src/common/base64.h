#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding required and canonical (unused trailing bits zero); nothing on any
// other text.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace common
