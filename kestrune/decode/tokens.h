#pragma once
// Vocabulary files of the ONNX speech models and the comma-separated float lists kept in model
// metadata. Log target kestrune::decode::tokens.
//
// Readers split the file at "\n" (dropping one "\r" before it) and skip lines that do not fit; they
// fail on an unreadable or non-UTF-8 file (I/O kind) and on a token id above kMaxTokenId.
#include "kestrune/onnx/engine_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune {
class OnnxSession;
}

namespace kestrune::decode {

// The largest token id a vocabulary file may name. Ids size the token list, so a larger id (or one
// that does not even fit 64 bits) fails the load instead of allocating.
inline constexpr std::uint64_t kMaxTokenId = 1'000'000;

// "{text} {id}" lines: the id is the part after the last white-space character of the trimmed line
// (a signed 64-bit number), the token text everything before it. The last line naming an id wins.
using TokenMap = std::unordered_map<std::int64_t, std::string>;
EngineResult<TokenMap> load_token_map(const std::filesystem::path& path);

// "{text} {id}" lines split at U+0020 (tabs are no separators): field 1 the text, field 2 an
// unsigned id. tokens has (largest id + 1) entries, unnamed ids empty, U+2581 already a space.
struct TokenList {
    std::vector<std::string> tokens;
    std::optional<std::uint32_t> blank_id; // the id of "<blk>", when present
};
EngineResult<TokenList> load_token_list(const std::filesystem::path& path);

// Replaces every value that is canonical standard base64 of UTF-8 text by that text.
void decode_base64_tokens(TokenMap& map);

// The float list in a metadata key: none when the key is absent (or empty); config errors
// "failed to read metadata '{}': {}" and "failed to parse floats in '{}': {}".
EngineResult<std::optional<std::vector<float>>> read_metadata_floats(const OnnxSession& session, std::string_view key);

// One float as a decimal literal (optional sign, digits, fraction, exponent; inf, infinity and nan
// in any case). Errors: "invalid float literal", "cannot parse float from empty string".
std::expected<float, std::string> parse_f32_strict(std::string_view text);

} // namespace kestrune::decode
