#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL Standard), for the few addresses
// the program checks: deep links of its own scheme, phrase-pack addresses and source links. Only
// absolute URLs are read (there is no base URL); special schemes (http, https, ws, wss, ftp, file)
// get their host parsed as a domain or IP address and their default port dropped, other schemes
// keep an opaque host as written.
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

struct Url {
    enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

    std::string scheme; // lower-case, without ":"
    std::string username, password; // percent-encoded
    HostKind host_kind = HostKind::None;
    std::string host;                // serialised ("example.org", "127.0.0.1", "[::1]", opaque text)
    std::optional<std::uint16_t> port; // none when absent or equal to the scheme's default
    std::string path;                // serialised ("/a/b", "" for an empty path)
    std::optional<std::string> query;    // without "?"
    std::optional<std::string> fragment; // without "#"

    bool has_host() const { return host_kind != HostKind::None; }
    bool is_special() const;
    std::string href() const;
};

// The URL, or the parser's description of the failure ("relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid international domain name", "invalid domain character").
Result<Url> parse_url(std::string_view input);

// application/x-www-form-urlencoded: pairs split at "&" (empty pieces skipped), name and value at
// the first "=", "+" read as a space, percent escapes decoded, invalid UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

} // namespace common
