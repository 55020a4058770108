#include "common/url.h"

#include "common/unicode.h"

#include <fmt/core.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace common {

namespace {

constexpr std::string_view kBadHostChars = " #%/:<>?@[\\]^|";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return any(" \"<>`");
    case EncodeSet::Query: return any(" \"#<>");
    case EncodeSet::SpecialQuery: return any(" \"#<>'");
    case EncodeSet::Path: return any(" \"#<>?`{}");
    case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

std::string percent_encode(std::string_view s, EncodeSet set) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) out += fmt::format("%{:02X}", c);
        else out += ch;
    }
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
std::string clean_input(std::string_view in) {
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    std::string out;
    out.reserve(in.size());
    for (char c : in)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

// ---- hosts ----------------------------------------------------------------------------------

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return 0;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n, radix);
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    return n;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
}

Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return err("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n || p.empty()) return err("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return err("invalid IPv4 address");
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return err("invalid IPv4 address");
    std::uint64_t ip = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (ip >> 24) & 255, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

Result<std::string> parse_ipv6(std::string_view s) {
    std::array<std::uint16_t, 8> a{};
    int piece = 0;
    int compress = -1;
    std::size_t i = 0;
    auto fail = [] { return err("invalid IPv6 address"); };
    if (s.starts_with(":")) {
        if (!s.starts_with("::")) return fail();
        i = 2;
        compress = ++piece;
    }
    while (i < s.size()) {
        if (piece == 8) return fail();
        if (s[i] == ':') {
            if (compress != -1) return fail();
            ++i;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        int len = 0;
        while (len < 4 && i < s.size() && is_hex(s[i])) value = value * 16 + hex_value(s[i++]), ++len;
        if (i < s.size() && s[i] == '.') {
            if (len == 0 || piece > 6) return fail();
            auto v4 = parse_ipv4(s.substr(i - len));
            if (!v4 || std::ranges::count(s.substr(i - len), '.') != 3) return fail();
            auto nums = split(*v4, '.');
            std::array<int, 4> b{};
            for (int k = 0; k < 4; ++k) std::from_chars(nums[k].data(), nums[k].data() + nums[k].size(), b[k]);
            a[piece++] = static_cast<std::uint16_t>(b[0] * 256 + b[1]);
            a[piece++] = static_cast<std::uint16_t>(b[2] * 256 + b[3]);
            i = s.size();
            break;
        }
        if (len == 0) return fail();
        if (i < s.size()) {
            if (s[i] != ':') return fail();
            if (++i == s.size()) return fail();
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }
    // Serialise with the longest run of two or more zero pieces compressed.
    int best = -1, best_len = 1;
    for (int k = 0; k < 8;) {
        int j = k;
        while (j < 8 && a[j] == 0) ++j;
        if (j - k > best_len) best = k, best_len = j - k;
        k = j == k ? k + 1 : j;
    }
    std::string out = "[";
    for (int k = 0; k < 8; ++k) {
        if (k == best) {
            out += k == 0 ? "::" : ":";
            k += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", a[k]);
        if (k != 7) out += ':';
    }
    return out + "]";
}

Result<std::string> domain_to_ascii(const std::string& domain) {
    if (std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out = domain;
        std::ranges::transform(out, out.begin(), lower);
        if (out.empty()) return err("empty host");
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return err("invalid international domain name");
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    const auto tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~tolerated) != 0 || n <= 0) return err("invalid international domain name");
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Result<std::pair<Url::HostKind, std::string>> parse_special_host(std::string_view input) {
    if (input.starts_with("[")) {
        if (!input.ends_with("]")) return err("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected(v6.error());
        return std::pair{Url::HostKind::Ipv6, *v6};
    }
    auto ascii = domain_to_ascii(utf8_lossy(percent_decode(input)));
    if (!ascii) return std::unexpected(ascii.error());
    for (char c : *ascii)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || kBadHostChars.find(c) != std::string_view::npos)
            return err("invalid domain character");
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::unexpected(v4.error());
        return std::pair{Url::HostKind::Ipv4, *v4};
    }
    return std::pair{Url::HostKind::Domain, *ascii};
}

Result<std::pair<Url::HostKind, std::string>> parse_opaque_host(std::string_view input) {
    if (input.empty()) return std::pair{Url::HostKind::Empty, std::string()};
    if (input.starts_with("[")) return parse_special_host(input);
    for (char c : input)
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || kBadHostChars.find(c) != std::string_view::npos)
            if (c != '%') return err("invalid domain character");
    return std::pair{Url::HostKind::Opaque, percent_encode(input, EncodeSet::C0)};
}

// ---- authority and path ---------------------------------------------------------------------

Status parse_authority(std::string_view authority, Url& url) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        auto userinfo = authority.substr(0, at);
        auto colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    std::size_t close = authority.starts_with("[") ? authority.find(']') : 0;
    if (close == std::string_view::npos) return err("invalid IPv6 address");
    if (auto colon = authority.find(':', close); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    const bool is_special = special(url.scheme);
    if (is_special && host.empty()) return err("empty host");
    if (!is_special && host.empty() && (!url.username.empty() || !url.password.empty() || !port.empty()))
        return err("empty host");
    auto parsed = is_special ? parse_special_host(host) : parse_opaque_host(host);
    if (!parsed) return std::unexpected(parsed.error());
    url.host_kind = parsed->first;
    url.host = std::move(parsed->second);
    if (!port.empty()) {
        if (!std::ranges::all_of(port, is_digit)) return err("invalid port number");
        unsigned long value = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || value > 65535) return err("invalid port number");
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
    return {};
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
    std::string l(s);
    std::ranges::transform(l, l.begin(), lower);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string parse_path(std::string_view path, bool is_special) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    auto is_sep = [&](char c) { return c == '/' || (is_special && c == '\\'); };
    if (!path.empty() && is_sep(path[0])) start = 1;
    else if (path.empty()) return is_special ? "/" : "";
    for (std::size_t i = start;; ++i) {
        if (i == path.size() || is_sep(path[i])) {
            auto seg = path.substr(start, i - start);
            const bool last = i == path.size();
            if (is_double_dot(seg)) {
                if (!segments.empty()) segments.pop_back();
                if (last) segments.emplace_back();
            } else if (is_single_dot(seg)) {
                if (last) segments.emplace_back();
            } else {
                segments.push_back(percent_encode(seg, EncodeSet::Path));
            }
            if (last) break;
            start = i + 1;
        }
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out.empty() && is_special ? "/" : out;
}

} // namespace

bool Url::is_special() const { return special(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (has_host()) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += fmt::format(":{}", *port);
    } else if (path.starts_with("//")) {
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view raw) {
    const std::string input = clean_input(raw);
    std::string_view s = input;
    std::size_t colon = 0;
    if (s.empty() || !is_alpha(s[0])) return err("relative URL without a base");
    while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' || s[colon] == '.'))
        ++colon;
    if (colon == s.size() || s[colon] != ':') return err("relative URL without a base");
    Url url;
    url.scheme = std::string(s.substr(0, colon));
    std::ranges::transform(url.scheme, url.scheme.begin(), lower);
    s.remove_prefix(colon + 1);

    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(s.substr(hash + 1), EncodeSet::Fragment);
        s = s.substr(0, hash);
    }
    if (auto q = s.find('?'); q != std::string_view::npos) {
        url.query = percent_encode(s.substr(q + 1), url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        s = s.substr(0, q);
    }
    const bool is_special = url.is_special();
    auto is_sep = [&](char c) { return c == '/' || (is_special && c == '\\'); };
    bool has_authority = false;
    if (is_special) {
        while (!s.empty() && is_sep(s.front())) s.remove_prefix(1);
        has_authority = true;
    } else if (s.starts_with("//")) {
        s.remove_prefix(2);
        has_authority = true;
    }
    if (has_authority) {
        auto end = std::ranges::find_if(s, is_sep) - s.begin();
        if (auto st = parse_authority(s.substr(0, end), url); !st) return std::unexpected(st.error());
        s.remove_prefix(end);
        url.path = parse_path(s, is_special);
    } else if (s.starts_with("/")) {
        url.path = parse_path(s, false);
    } else {
        url.path = percent_encode(s, EncodeSet::C0); // an opaque path
    }
    return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    auto decode = [](std::string_view s) {
        std::string plus(s);
        std::ranges::replace(plus, '+', ' ');
        return utf8_lossy(percent_decode(plus));
    };
    for (auto piece : split(query, '&')) {
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) out.emplace_back(decode(piece), "");
        else out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    return out;
}

} // namespace common
