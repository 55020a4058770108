#include "managers/model/resume.h"

#include <charconv>

namespace corvane {

namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

} // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    auto first = parse_u64(value.substr(0, dash));
    auto last = parse_u64(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange r{*first, *last, std::nullopt};
    auto total_text = value.substr(slash + 1);
    if (total_text != "*") {
        r.total = parse_u64(total_text);
        if (!r.total || *r.total <= *last) return std::nullopt;
    }
    return r;
}

bool continues_at(const common::http::Response& answer, std::uint64_t offset, std::optional<std::uint64_t> expected_total) {
    if (answer.status != 206) return false;
    auto header = answer.header("Content-Range");
    auto range = header ? parse_content_range(*header) : std::nullopt;
    if (!range || range->first != offset) return false;
    if (range->total && range->last + 1 != *range->total) return false;
    if (expected_total && range->total != expected_total) return false;
    return true;
}

std::optional<std::uint64_t> unsatisfied_range_total(const common::http::Response& answer) {
    constexpr std::string_view kPrefix = "bytes */";
    if (answer.status != 416) return std::nullopt;
    auto header = answer.header("Content-Range");
    if (!header || !std::string_view(*header).starts_with(kPrefix)) return std::nullopt;
    return parse_u64(std::string_view(*header).substr(kPrefix.size()));
}

std::optional<std::uint64_t> whole_length(const common::http::Response& answer, std::uint64_t offset) {
    if (answer.content_length) return offset + *answer.content_length;
    if (answer.status != 206) return std::nullopt;
    auto header = answer.header("Content-Range");
    auto range = header ? parse_content_range(*header) : std::nullopt;
    return range ? range->total : std::nullopt;
}

} // namespace corvane
