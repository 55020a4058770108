#include "kestrune/decode/subword_text.h"

#include "common/unicode.h"

namespace kestrune {

namespace {

constexpr std::string_view kWordMarker = "\xE2\x96\x81"; // U+2581

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::uint8_t> parse_byte_fallback_token(std::string_view token) {
    if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') return std::nullopt;
    const char a = token[3], b = token[4];
    const int low = hex_value(b);
    if (low < 0) return std::nullopt;
    if (a == '+') return static_cast<std::uint8_t>(low);
    const int high = hex_value(a);
    if (high < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string replace_word_marker(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, kWordMarker.size()) == kWordMarker) {
            out.push_back(' ');
            i += kWordMarker.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::vector<std::string_view> ids_to_tokens(std::span<const std::int64_t> ids, const std::vector<std::string>& tokens) {
    std::vector<std::string_view> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        if (static_cast<std::uint64_t>(id) >= tokens.size()) continue;
        const std::string& t = tokens[static_cast<std::size_t>(id)];
        if (t == "<unk>") continue;
        out.push_back(t);
    }
    return out;
}

std::string join_sentencepiece_tokens(std::span<const std::string_view> tokens) {
    std::string joined;
    for (std::string_view t : tokens) joined += replace_word_marker(t);
    std::string_view trimmed = common::trim_ws(joined);
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == ' ' && i + 1 < trimmed.size() && trimmed[i + 1] == '\'') continue; // " '" -> "'"
        out.push_back(trimmed[i]);
    }
    return out;
}

} // namespace kestrune
