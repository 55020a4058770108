#include "common/http.h"

#include "common/log.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

namespace common::http {

namespace {

constexpr std::string_view kLogTarget = "corvane_app_lib::common::http";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A header value may hold visible characters, spaces and tabs; anything else could split a header.
bool valid_header_value(std::string_view v) {
    return std::ranges::none_of(v, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

bool valid_header_name(std::string_view n) {
    static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
    return !n.empty() && std::ranges::all_of(n, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kTokenPunct.find(c) != std::string_view::npos;
    });
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

bool append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::uint64_t> parse_length(std::string_view v) {
    v = trim(v);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return std::nullopt;
    return n;
}

// The parts of an absolute address that decide its origin, lower-case as curl normalises them.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::optional<Origin> origin_of(const std::string& url) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{*scheme, *host, *port};
}

// `location` resolved against `base`; nothing when it is not a usable address.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return url_part(u.get(), CURLUPART_URL);
}

// The state of one hop, filled by curl's callbacks.
struct Hop {
    const ClientOptions* options = nullptr;
    const BodySink* sink = nullptr;
    const Clock* clock = nullptr;
    Clock::Instant deadline{};
    bool follow_redirects = false;
    std::string url;

    long status = 0;
    Headers headers;
    bool head_done = false;
    bool is_redirect = false; // the hop ended at a redirect that will be offered to the policy
    bool read_body = true;
    std::uint64_t received = 0;
    std::optional<Error> stop; // set when a callback ends the transfer on purpose
};

// Header lines arrive one at a time; a status line starts a block, an empty line ends it.
void on_header_line(Hop& hop, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        hop.headers.clear();
        auto sp = line.find(' ');
        long status = 0;
        if (sp != std::string_view::npos) {
            auto code = line.substr(sp + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), status);
        }
        hop.status = status;
        return;
    }
    auto t = trim(line);
    if (!t.empty()) {
        auto colon = t.find(':');
        if (colon != std::string_view::npos)
            hop.headers.emplace_back(std::string(trim(t.substr(0, colon))), std::string(trim(t.substr(colon + 1))));
    }
}

Response response_of(const Hop& hop) {
    Response r;
    r.status = hop.status;
    r.headers = hop.headers;
    r.url = hop.url;
    if (auto cl = find_header(hop.headers, "Content-Length")) r.content_length = parse_length(*cl);
    return r;
}

// The head of the final answer is complete: decide whether the body is wanted and whether it fits.
bool finish_head(Hop& hop, bool is_head_request) {
    hop.head_done = true;
    if (hop.follow_redirects && is_redirect_status(hop.status) && find_header(hop.headers, "Location")) {
        hop.is_redirect = true;
        return false; // the body of a redirect is not read
    }
    const auto response = response_of(hop);
    hop.read_body = !hop.sink->on_head || hop.sink->on_head(response);
    if (!hop.read_body) return false;
    const auto cap = hop.options->max_body_bytes;
    if (!is_head_request && cap && response.content_length && *response.content_length > *cap) {
        hop.stop = Error{ErrorKind::TooLarge, fmt::format("body of {} bytes is larger than {} bytes",
                                                          *response.content_length, *cap)};
        return false;
    }
    return true;
}

struct CallbackContext {
    Hop* hop;
    bool is_head_request;
};

size_t header_callback(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<CallbackContext*>(user);
    Hop& hop = *ctx->hop;
    const size_t n = size * count;
    std::string_view line(data, n);
    on_header_line(hop, line);
    if (trim(line).empty() && hop.status >= 200) {
        if (!finish_head(hop, ctx->is_head_request)) return 0; // ends the transfer here
    }
    return n;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<CallbackContext*>(user);
    Hop& hop = *ctx->hop;
    const size_t n = size * count;
    const auto cap = hop.options->max_body_bytes;
    if (cap && hop.received + n > *cap) {
        hop.stop = Error{ErrorKind::TooLarge, fmt::format("body is larger than {} bytes", *cap)};
        return 0;
    }
    hop.received += n;
    if (hop.sink->on_data) {
        if (auto st = hop.sink->on_data(std::string_view(data, n)); !st) {
            hop.stop = Error{ErrorKind::Sink, st.error()};
            return 0;
        }
    }
    return n;
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<CallbackContext*>(user);
    Hop& hop = *ctx->hop;
    if (hop.clock->now() >= hop.deadline) {
        hop.stop = Error{ErrorKind::Timeout, "operation timed out"};
        return 1;
    }
    return 0;
}

std::string range_value(const ByteRange& r) {
    return r.last ? fmt::format("bytes={}-{}", r.first, *r.last) : fmt::format("bytes={}-", r.first);
}

HttpResult<Slist> build_header_list(const ClientOptions& options, const Request& request, bool same_origin) {
    Slist list;
    auto add = [&](std::string_view name, std::string_view value) -> HttpResult<void> {
        if (!valid_header_name(name) || !valid_header_value(value))
            return std::unexpected(Error{ErrorKind::Build, fmt::format("invalid value for header `{}`", name)});
        if (!append(list, fmt::format("{}: {}", name, value)))
            return std::unexpected(Error{ErrorKind::Build, "out of memory for request headers"});
        return {};
    };
    if (!options.user_agent.empty())
        if (auto r = add("User-Agent", options.user_agent); !r) return std::unexpected(r.error());
    for (const auto& [name, value] : request.headers) {
        if (!same_origin && iequals(name, "Authorization")) continue;
        if (auto r = add(name, value); !r) return std::unexpected(r.error());
    }
    if (request.range)
        if (auto r = add("Range", range_value(*request.range)); !r) return std::unexpected(r.error());
    return list;
}

long remaining_ms(const Hop& hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - hop.clock->now()).count();
    return static_cast<long>(std::max<std::int64_t>(left, 1));
}

Error curl_error(CURLcode code, const char* errbuf, const std::string& url) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(code);
    detail = std::string(trim(detail));
    if (code == CURLE_OPERATION_TIMEDOUT) return Error{ErrorKind::Timeout, "operation timed out"};
    auto origin = origin_of(url);
    auto where = origin ? origin->host : std::string("server");
    return Error{ErrorKind::Send, fmt::format("request to {} failed: {}", where, detail)};
}

// One request to `hop.url`; the outcome is in `hop`.
HttpResult<void> perform_hop(CURL* easy, Hop& hop, const Request& request, const Slist& headers,
                             const Slist& connect_to) {
    char errbuf[CURL_ERROR_SIZE] = {};
    CallbackContext ctx{&hop, request.method == Method::Head};
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == Method::Head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remaining_ms(hop));
    if (hop.options->connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.options->connect_timeout->count()));
    if (hop.options->ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, hop.options->ca_file->c_str());
    if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ctx);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(easy);
    if (hop.stop) return std::unexpected(*hop.stop);
    // A header callback that ended the transfer on purpose (redirect, body not wanted) is not a failure.
    if (code == CURLE_WRITE_ERROR && hop.head_done && (hop.is_redirect || !hop.read_body)) return {};
    if (code != CURLE_OK) return std::unexpected(curl_error(code, errbuf, hop.url));
    if (!hop.head_done) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &hop.status);
        if (!finish_head(hop, request.method == Method::Head) && hop.stop) return std::unexpected(*hop.stop);
    }
    return {};
}

// Checks the next hop and returns its address.
HttpResult<std::string> next_hop(const ClientOptions& options, const Hop& hop, std::span<const std::string> requested) {
    auto location = find_header(hop.headers, "Location").value_or("");
    auto target = resolve(hop.url, location);
    if (!target)
        return std::unexpected(Error{ErrorKind::Redirect, fmt::format("redirect to an invalid address `{}`", location)});
    if (auto st = options.redirect_policy(*target, requested); !st)
        return std::unexpected(Error{ErrorKind::Redirect, fmt::format("redirect to {} refused: {}", *target, st.error())});
    return *target;
}

} // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::string status_line(long status) {
    static constexpr std::array<std::pair<long, std::string_view>, 62> kReasons{{
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
        {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
        {0, ""},
    }};
    for (const auto& [code, reason] : kReasons)
        if (code == status && code != 0) return fmt::format("{} {}", status, reason);
    return fmt::format("{} <unknown status code>", status);
}

HttpResult<Response> send(const ClientOptions& options, const Request& request, const BodySink& sink) {
    init_curl_once();
    auto clock = options.clock ? options.clock : std::shared_ptr<const Clock>(real_clock());
    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(Error{ErrorKind::Build, "could not create an HTTP handle"});
    Slist connect_to;
    for (const auto& line : options.connect_to)
        if (!append(connect_to, line)) return std::unexpected(Error{ErrorKind::Build, "out of memory"});
    const auto first_origin = origin_of(request.url);
    if (!first_origin || first_origin->scheme != "https")
        return std::unexpected(Error{ErrorKind::Build, "only https addresses can be requested"});

    std::vector<std::string> requested{request.url};
    Hop hop;
    hop.deadline = clock->now() + options.timeout;
    std::string url = request.url;
    for (;;) {
        auto headers = build_header_list(options, request, origin_of(url) == first_origin);
        if (!headers) return std::unexpected(headers.error());
        Hop next;
        next.options = &options;
        next.sink = &sink;
        next.clock = clock.get();
        next.deadline = hop.deadline;
        next.follow_redirects = static_cast<bool>(options.redirect_policy);
        next.url = url;
        hop = std::move(next);
        if (hop.clock->now() >= hop.deadline) return std::unexpected(Error{ErrorKind::Timeout, "operation timed out"});
        if (auto r = perform_hop(easy.get(), hop, request, *headers, connect_to); !r) return std::unexpected(r.error());
        if (!hop.is_redirect) break;
        auto target = next_hop(options, hop, requested);
        if (!target) return std::unexpected(target.error());
        log::debug(kLogTarget, "following a redirect ({})", hop.status);
        url = *target;
        requested.push_back(url);
    }
    return response_of(hop);
}

HttpResult<TextResponse> fetch(const ClientOptions& options, const Request& request, bool read_any_status) {
    TextResponse out;
    BodySink sink;
    sink.on_head = [&](const Response& r) { return read_any_status || (r.status >= 200 && r.status <= 299); };
    sink.on_data = [&](std::string_view chunk) -> Status {
        out.body.append(chunk);
        return {};
    };
    auto r = send(options, request, sink);
    if (!r) return std::unexpected(r.error());
    out.response = std::move(*r);
    return out;
}

} // namespace common::http
