#include "kestrune/decode/tokens.h"

#include "kestrune/decode/subword_text.h"
#include "kestrune/model_files.h"
#include "kestrune/onnx/session.h"

#include "common/base64.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/unicode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace kestrune::decode {

namespace {

// Calls f(line) for every line: split at "\n", one trailing "\r" dropped. (The empty piece after a
// final "\n" is passed too; both readers skip empty lines.)
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

enum class IdParse { Ok, NotANumber, TooLarge };

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Optional sign ('-' only when allow_negative), digits only. Numbers whose magnitude exceeds
// kMaxTokenId (including ones that overflow 64 bits) are TooLarge.
IdParse parse_id(std::string_view text, bool allow_negative, std::int64_t& out) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allow_negative && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) return IdParse::NotANumber;
    std::uint64_t v = 0;
    for (char c : text) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > kMaxTokenId) return IdParse::TooLarge;
    }
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return IdParse::Ok;
}

EngineError id_too_large(std::string_view id_text, const std::filesystem::path& path) {
    return EngineError::config(fmt::format("token id {} in {} is above the limit of {}", id_text, path.string(), kMaxTokenId));
}


} // namespace

EngineResult<TokenMap> load_token_map(const std::filesystem::path& path) {
    auto text = read_model_text(path);
    if (!text) return std::unexpected(text.error());
    TokenMap map;
    std::optional<EngineError> failure;
    for_each_line(*text, [&](std::string_view raw) {
        if (failure) return;
        std::string_view line = common::trim_ws(raw);
        if (line.empty()) return;
        // The last white-space character splits token text and id.
        std::size_t ws_at = std::string_view::npos, ws_len = 0;
        for (std::size_t i = 0; i < line.size();) {
            std::size_t at = i;
            char32_t c = common::next_scalar(line, i);
            if (common::is_white_space(c)) ws_at = at, ws_len = i - at;
        }
        if (ws_at == std::string_view::npos) return;
        std::string_view id_text = line.substr(ws_at + ws_len);
        std::int64_t id = 0;
        switch (parse_id(id_text, true, id)) {
        case IdParse::NotANumber: return;
        case IdParse::TooLarge: failure = id_too_large(id_text, path); return;
        case IdParse::Ok: break;
        }
        map[id] = std::string(line.substr(0, ws_at));
    });
    if (failure) return std::unexpected(*failure);
    common::log::info(kLogTarget, "Loaded {} tokens from {}", map.size(), common::debug_path(path));
    return map;
}

EngineResult<TokenList> load_token_list(const std::filesystem::path& path) {
    auto text = read_model_text(path);
    if (!text) return std::unexpected(text.error());
    std::vector<std::pair<std::string_view, std::size_t>> pairs;
    std::size_t largest = 0;
    TokenList list;
    std::optional<EngineError> failure;
    for_each_line(*text, [&](std::string_view raw) {
        if (failure) return;
        std::string_view line = common::trim_ws_end(raw);
        std::size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return;
        std::string_view token = line.substr(0, sp);
        std::string_view rest = line.substr(sp + 1);
        std::string_view id_text = rest.substr(0, rest.find(' '));
        std::int64_t id = 0;
        switch (parse_id(id_text, false, id)) {
        case IdParse::NotANumber: return;
        case IdParse::TooLarge: failure = id_too_large(id_text, path); return;
        case IdParse::Ok: break;
        }
        if (token == "<blk>") list.blank_id = static_cast<std::uint32_t>(id);
        pairs.emplace_back(token, static_cast<std::size_t>(id));
        largest = std::max(largest, static_cast<std::size_t>(id));
    });
    if (failure) return std::unexpected(*failure);
    list.tokens.assign(largest + 1, std::string());
    for (const auto& [token, id] : pairs) list.tokens[id] = replace_word_marker(token);
    common::log::info(kLogTarget, "Loaded {} vocab tokens from {}", list.tokens.size(), common::debug_path(path));
    return list;
}

void decode_base64_tokens(TokenMap& map) {
    for (auto& [id, text] : map) {
        auto decoded = common::base64_decode(text);
        if (decoded && common::is_valid_utf8(*decoded)) text = std::move(*decoded);
    }
}

std::expected<float, std::string> parse_f32_strict(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
    const std::string invalid = "invalid float literal";
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::unexpected(invalid);
    std::string lower = common::to_lower(body);
    if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
    if (lower == "nan") return negative ? -NAN : NAN;
    // digits* ("." digits*)? ([eE] [+-]? digits+)? with at least one mantissa digit.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::unexpected(invalid);
    bool negative_exponent = false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative_exponent = body[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::unexpected(invalid);
    }
    if (i != body.size()) return std::unexpected(invalid);
    float v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        double d = 0;
        auto [p2, ec2] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
        if (ec2 == std::errc()) v = static_cast<float>(d);
        else v = negative_exponent ? 0.0f : INFINITY;
        // A value beyond f32 but within f64 casts to inf or 0 by itself.
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return std::unexpected(invalid);
    }
    return negative ? -v : v;
}

EngineResult<std::optional<std::vector<float>>> read_metadata_floats(const OnnxSession& session, std::string_view key) {
    auto value = read_model_metadata(session, key);
    if (!value) return std::unexpected(EngineError::config(fmt::format("failed to read metadata '{}': {}", key, value.error().message)));
    if (!*value) return std::optional<std::vector<float>>{};
    std::vector<float> out;
    std::string_view rest = **value;
    for (;;) {
        std::size_t comma = rest.find(',');
        std::string_view piece = common::trim_ws(rest.substr(0, comma));
        auto f = parse_f32_strict(piece);
        if (!f) return std::unexpected(EngineError::config(fmt::format("failed to parse floats in '{}': {}", key, f.error())));
        out.push_back(*f);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return std::optional<std::vector<float>>(std::move(out));
}

} // namespace kestrune::decode
