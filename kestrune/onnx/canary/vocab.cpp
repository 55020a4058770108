#include "kestrune/onnx/canary/vocab.h"

#include "kestrune/onnx/canary/canary.h"

#include "kestrune/decode/tokens.h"
#include "kestrune/model_files.h"

#include "common/log.h"
#include "common/unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <limits>

namespace kestrune {

namespace {

// A signed 64-bit decimal number: one optional sign, digits only. The error is the parser's message.
std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected("invalid digit found in string");
    }
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        const int d = c - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, d, &value) : __builtin_add_overflow(value, d, &value)))
            return std::unexpected(negative ? "number too small to fit in target type" : "number too large to fit in target type");
    }
    return value;
}

} // namespace

EngineResult<CanaryVocab> CanaryVocab::load(const std::filesystem::path& path) {
    auto read = read_model_text(path);
    if (!read) return std::unexpected(EngineError::config(fmt::format("Failed to read vocab file: {}", read.error().to_string())));
    const std::string& text = *read;

    CanaryVocab vocab;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        ++line_no;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = common::trim_ws(line);
        if (line.empty()) continue;
        const auto space = line.rfind(' ');
        if (space == std::string_view::npos)
            return std::unexpected(EngineError::config(fmt::format("Invalid vocab line {}: missing space separator", line_no)));
        const std::string_view id_text = line.substr(space + 1);
        auto id = parse_i64(id_text);
        if (!id) return std::unexpected(EngineError::config(fmt::format("Invalid token ID on line {}: {}", line_no, id.error())));
        const std::uint64_t magnitude = *id < 0 ? 0 - static_cast<std::uint64_t>(*id) : static_cast<std::uint64_t>(*id);
        if (magnitude > decode::kMaxTokenId)
            return std::unexpected(EngineError::config(fmt::format("token id {} in {} is above the limit of {}", id_text,
                                                                   path.string(), decode::kMaxTokenId)));
        std::string token(line.substr(0, space));
        vocab.token_to_id.insert_or_assign(token, *id);
        vocab.id_to_token.insert_or_assign(*id, std::move(token));
    }
    auto eot = vocab.token_to_id.find("<|endoftext|>");
    if (eot == vocab.token_to_id.end())
        return std::unexpected(EngineError::config("Vocabulary missing required <|endoftext|> token"));
    vocab.eot_id = eot->second;
    vocab.size = vocab.token_to_id.size();
    common::log::info(kLogTarget, "Loaded vocabulary with {} tokens from {}", vocab.size, path.string());
    return vocab;
}

EngineResult<std::vector<std::int64_t>> CanaryEngine::build_prompt(const std::unordered_map<std::string, std::int64_t>& token_to_id,
                                                                   std::string_view source_language,
                                                                   std::string_view target_language, bool punctuation,
                                                                   bool inverse_text_normalization) {
    const std::array<std::string, 9> texts = {
        "<|startofcontext|>",
        "<|startoftranscript|>",
        "<|emo:undefined|>",
        fmt::format("<|{}|>", source_language),
        fmt::format("<|{}|>", target_language),
        punctuation ? "<|pnc|>" : "<|nopnc|>",
        inverse_text_normalization ? "<|itn|>" : "<|noitn|>",
        "<|notimestamp|>",
        "<|nodiarize|>",
    };
    std::vector<std::int64_t> ids;
    ids.reserve(texts.size());
    for (const auto& t : texts) {
        auto it = token_to_id.find(t);
        if (it == token_to_id.end())
            return std::unexpected(EngineError::config(fmt::format("Prompt token not found in vocabulary: {}", t)));
        ids.push_back(it->second);
    }
    common::log::debug(kLogTarget, "Built prompt ({} tokens): [{}]", ids.size(), fmt::join(ids, ", "));
    return ids;
}

} // namespace kestrune
