#include "shell/asset_scheme.h"

#include "shell/page_policy.h"

#include "common/unicode.h"

#include <fmt/core.h>

#include <cctype>
#include <charconv>

namespace corvane::shell {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kServedExtension = ".wav";
constexpr std::string_view kContentType = "audio/wav";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict: a "%" not followed by two hex digits, or an escaped NUL, is no path at all.
std::optional<std::string> decode_path(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

std::string asset_url(const fs::path& file) {
    std::string out(kAssetOrigin);
    out += '/';
    for (const char c : file.native()) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') out += c;
        else out += fmt::format("%{:02X}", unsigned(u));
    }
    return out;
}

std::optional<fs::path> resolve_asset_file(std::string_view uri, const fs::path& folder) {
    if (!uri.starts_with(kAssetOrigin)) return std::nullopt;
    std::string_view rest = uri.substr(kAssetOrigin.size());
    if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    if (!rest.starts_with('/')) return std::nullopt;
    const auto decoded = decode_path(rest);
    if (!decoded) return std::nullopt;
    std::error_code ec;
    const fs::path file = fs::canonical(fs::path(*decoded), ec);
    if (ec) return std::nullopt;
    const fs::path served = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    if (file.parent_path() != served || file.extension() != kServedExtension) return std::nullopt;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

ByteRange choose_byte_range(std::string_view header, std::uint64_t size) {
    const ByteRange whole{ByteRange::Kind::Whole, 0, size};
    header = trim(header);
    const auto eq = header.find('=');
    if (header.empty() || eq == std::string_view::npos || !common::equal_ignoring_ascii_case(trim(header.substr(0, eq)), "bytes"))
        return whole;
    const std::string_view range_text = trim(header.substr(eq + 1));
    const auto dash = range_text.find('-');
    if (range_text.find(',') != std::string_view::npos || dash == std::string_view::npos) return whole;
    const std::string_view first_text = trim(range_text.substr(0, dash)), last_text = trim(range_text.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    if (first_text.empty()) {
        // A suffix: the last n bytes.
        const auto n = parse_number(last_text);
        if (!n) return whole;
        if (*n == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable, 0, 0};
        first = *n >= size ? 0 : size - *n;
        last = size - 1;
    } else {
        const auto a = parse_number(first_text);
        const auto b = last_text.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : parse_number(last_text);
        if (!a || !b || *b < *a) return whole;
        if (*a >= size) return {ByteRange::Kind::Unsatisfiable, 0, 0};
        first = *a;
        last = std::min(*b, size - 1);
    }
    return {ByteRange::Kind::Partial, first, last - first + 1};
}

AssetReply answer_asset_request(std::string_view method, std::string_view uri, std::string_view range_header,
                                const std::optional<fs::path>& folder) {
    AssetReply reply;
    reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    if (method == "OPTIONS") {
        reply.status = 204;
        reply.headers.emplace_back("Access-Control-Allow-Methods", "GET");
        reply.headers.emplace_back("Access-Control-Allow-Headers", "Range");
        return reply;
    }
    reply.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range");
    const auto path = folder ? resolve_asset_file(uri, *folder) : std::nullopt;
    if (!path) return reply;
    // Opened without following a link: the path is resolved already, and what is read is what
    // the descriptor shows.
    auto file = common::open_regular_file(*path, common::Links::Refuse);
    if (!file) return reply;
    const std::uint64_t size = file->size();
    const ByteRange range = choose_byte_range(range_header, size);
    reply.headers.emplace_back("Content-Type", std::string(kContentType));
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    switch (range.kind) {
    case ByteRange::Kind::Unsatisfiable:
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        reply.headers.emplace_back("Content-Length", "0");
        return reply;
    case ByteRange::Kind::Partial:
        reply.status = 206;
        reply.headers.emplace_back("Content-Range",
                                   fmt::format("bytes {}-{}/{}", range.offset, range.offset + range.length - 1, size));
        break;
    case ByteRange::Kind::Whole:
        reply.status = 200;
        break;
    }
    reply.headers.emplace_back("Content-Length", std::to_string(range.length));
    reply.offset = range.offset;
    reply.length = range.length;
    reply.file = std::move(*file);
    return reply;
}

} // namespace corvane::shell
