#include "common/http.h"

#include "common/log.h"
#include "common/unicode.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <mutex>

namespace common::http {

namespace {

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
    Clock::Instant last_received{}; // the start of the hop, then each header line or body chunk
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
    hop.last_received = hop.clock->now();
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
    hop.last_received = hop.clock->now();
    if (hop.sink->on_data) {
        if (auto st = hop.sink->on_data(std::string_view(data, n)); !st) {
            hop.stop = Error{ErrorKind::Sink, st.error()};
            return 0;
        }
    }
    return n;
}

std::string stalled_text(std::chrono::milliseconds stall) {
    const auto ms = stall.count();
    if (ms % 1000 == 0) return fmt::format("the transfer stalled: nothing was received for {} s", ms / 1000);
    return fmt::format("the transfer stalled: nothing was received for {} ms", ms);
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<CallbackContext*>(user);
    Hop& hop = *ctx->hop;
    if (hop.sink->stop_requested && hop.sink->stop_requested()) {
        hop.stop = Error{ErrorKind::Cancelled, "cancelled"};
        return 1;
    }
    // A stall is named before the deadline when both have passed: it says more.
    const auto now = hop.clock->now();
    if (const auto& stall = hop.options->stall_timeout; stall && now >= hop.last_received && now - hop.last_received >= *stall) {
        hop.stop = Error{ErrorKind::Timeout, stalled_text(*stall)};
        return 1;
    }
    if (now >= hop.deadline) {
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
        if (!same_origin && equal_ignoring_ascii_case(name, "Authorization")) continue;
        if (auto r = add(name, value); !r) return std::unexpected(r.error());
    }
    if (request.range)
        if (auto r = add("Range", range_value(*request.range)); !r) return std::unexpected(r.error());
    return list;
}

// The time left before the deadline for curl; 0 (no limit) without a deadline.
long remaining_ms(const Hop& hop) {
    if (hop.deadline == Clock::Instant::max()) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - hop.clock->now()).count();
    return static_cast<long>(std::max<std::int64_t>(left, 1));
}

Clock::Instant deadline_of(const ClientOptions& options, const Clock& clock) {
    if (options.timeout == kNoDeadline) return Clock::Instant::max();
    return clock.now() + options.timeout;
}

Error curl_error(CURLcode code, const char* errbuf, const std::string& url) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(code);
    detail = std::string(trim(detail));
    if (code == CURLE_OPERATION_TIMEDOUT) return Error{ErrorKind::Timeout, "operation timed out"};
    auto origin = origin_of(url);
    auto where = origin ? origin->host : std::string("server");
    return Error{ErrorKind::Send, fmt::format("request to {} failed: {}", where, detail)};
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

// One request with all its hops, on one easy handle. Lives at a fixed address while curl holds
// pointers into it.
struct Exchange {
    const ClientOptions* options = nullptr;
    Request request;
    BodySink sink;
    std::shared_ptr<const Clock> clock;
    Easy easy;
    Slist connect_to;
    Slist headers;
    std::optional<Origin> first_origin;
    std::vector<std::string> requested;
    Clock::Instant deadline{};
    Hop hop;
    CallbackContext ctx{};
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Sets the easy handle up for the next hop to `url`.
HttpResult<void> begin_hop(Exchange& ex, std::string url) {
    auto headers = build_header_list(*ex.options, ex.request, origin_of(url) == ex.first_origin);
    if (!headers) return std::unexpected(headers.error());
    ex.headers = std::move(*headers);
    Hop next;
    next.options = ex.options;
    next.sink = &ex.sink;
    next.clock = ex.clock.get();
    next.deadline = ex.deadline;
    next.last_received = ex.clock->now();
    next.follow_redirects = static_cast<bool>(ex.options->redirect_policy);
    next.url = std::move(url);
    ex.hop = std::move(next);
    if (ex.clock->now() >= ex.deadline) return std::unexpected(Error{ErrorKind::Timeout, "operation timed out"});

    const Hop& hop = ex.hop;
    CURL* easy = ex.easy.get();
    ex.errbuf[0] = 0;
    ex.ctx = CallbackContext{&ex.hop, ex.request.method == Method::Head};
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, ex.options->allow_http ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ex.errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, ex.headers.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &ex);
    if (ex.request.method == Method::Head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remaining_ms(hop));
    if (ex.options->connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.options->connect_timeout->count()));
    if (ex.options->ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, ex.options->ca_file->c_str());
    if (ex.options->receive_buffer) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(*ex.options->receive_buffer));
    if (ex.connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, ex.connect_to.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex.ctx);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex.ctx);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex.ctx);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    return {};
}

// curl has finished the current hop with `code`: true when it gave the final answer (in ex.hop),
// false when it was a redirect and the next hop is set up.
HttpResult<bool> end_hop(Exchange& ex, CURLcode code) {
    Hop& hop = ex.hop;
    if (hop.stop) return std::unexpected(*hop.stop);
    // A header callback that ended the transfer on purpose (redirect, body not wanted) is not a failure.
    const bool ended_on_purpose = code == CURLE_WRITE_ERROR && hop.head_done && (hop.is_redirect || !hop.read_body);
    if (code != CURLE_OK && !ended_on_purpose) return std::unexpected(curl_error(code, ex.errbuf, hop.url));
    if (!hop.head_done) {
        curl_easy_getinfo(ex.easy.get(), CURLINFO_RESPONSE_CODE, &hop.status);
        if (!finish_head(hop, ex.request.method == Method::Head) && hop.stop) return std::unexpected(*hop.stop);
    }
    if (!hop.is_redirect) return true;
    auto target = next_hop(*ex.options, hop, ex.requested);
    if (!target) return std::unexpected(target.error());
    log::debug(kLogTarget, "following a redirect ({})", hop.status);
    ex.requested.push_back(*target);
    if (auto r = begin_hop(ex, *target); !r) return std::unexpected(r.error());
    return false;
}

// A new exchange for `request`, its first hop set up.
HttpResult<std::unique_ptr<Exchange>> open_exchange(const ClientOptions& options, Request request, BodySink sink) {
    init_curl_once();
    auto ex = std::make_unique<Exchange>();
    ex->options = &options;
    ex->clock = options.clock ? options.clock : std::shared_ptr<const Clock>(real_clock());
    ex->easy.reset(curl_easy_init());
    if (!ex->easy) return std::unexpected(Error{ErrorKind::Build, "could not create an HTTP handle"});
    for (const auto& line : options.connect_to)
        if (!append(ex->connect_to, line)) return std::unexpected(Error{ErrorKind::Build, "out of memory"});
    ex->first_origin = origin_of(request.url);
    const bool scheme_ok = ex->first_origin && (ex->first_origin->scheme == "https" ||
                                                (options.allow_http && ex->first_origin->scheme == "http"));
    if (!scheme_ok) return std::unexpected(Error{ErrorKind::Build, "only https addresses can be requested"});
    ex->requested = {request.url};
    ex->deadline = deadline_of(options, *ex->clock);
    std::string url = request.url;
    ex->request = std::move(request);
    ex->sink = std::move(sink);
    if (auto r = begin_hop(*ex, std::move(url)); !r) return std::unexpected(r.error());
    return ex;
}

} // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (equal_ignoring_ascii_case(k, name)) return v;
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
    auto ex = open_exchange(options, request, sink);
    if (!ex) return std::unexpected(ex.error());
    for (;;) {
        const CURLcode code = curl_easy_perform((*ex)->easy.get());
        auto done = end_hop(**ex, code);
        if (!done) return std::unexpected(done.error());
        if (*done) return response_of((*ex)->hop);
    }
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

bool same_origin(std::string_view a, std::string_view b) {
    auto x = origin_of(std::string(a));
    auto y = origin_of(std::string(b));
    return x && y && *x == *y;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view location) {
    return resolve(std::string(base), std::string(location));
}

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

struct MultiClient::Impl {
    ClientOptions options;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    struct Entry {
        std::unique_ptr<Exchange> exchange;
        Done done;
    };
    std::map<CURL*, Entry> running;
    // Requests that could not start, reported by the next run().
    std::vector<std::pair<Error, Done>> refused;

    void finish(CURL* easy, HttpResult<Response> outcome) {
        auto node = running.extract(easy);
        node.mapped().done(std::move(outcome));
    }

    // One finished hop: report the request, or hand its next hop back to the multi handle.
    void hop_ended(CURL* easy, CURLcode code) {
        curl_multi_remove_handle(multi.get(), easy);
        Exchange& ex = *running.at(easy).exchange;
        auto done = end_hop(ex, code);
        if (!done) return finish(easy, std::unexpected(done.error()));
        if (*done) return finish(easy, response_of(ex.hop));
        curl_multi_add_handle(multi.get(), easy);
    }
};

MultiClient::MultiClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    init_curl_once();
    impl_->options = std::move(options);
    impl_->multi.reset(curl_multi_init());
}

MultiClient::~MultiClient() {
    for (auto& [easy, entry] : impl_->running) curl_multi_remove_handle(impl_->multi.get(), easy);
}

void MultiClient::start(Request request, BodySink sink, Done done) {
    if (!impl_->multi) {
        impl_->refused.emplace_back(Error{ErrorKind::Build, "could not create an HTTP multi handle"}, std::move(done));
        return;
    }
    auto ex = open_exchange(impl_->options, std::move(request), std::move(sink));
    if (!ex) {
        impl_->refused.emplace_back(ex.error(), std::move(done));
        return;
    }
    CURL* easy = (*ex)->easy.get();
    impl_->running.emplace(easy, Impl::Entry{std::move(*ex), std::move(done)});
    curl_multi_add_handle(impl_->multi.get(), easy);
}

void MultiClient::run(std::chrono::milliseconds wait) {
    auto refused = std::move(impl_->refused);
    impl_->refused.clear();
    for (auto& [error, done] : refused) done(std::unexpected(error));
    if (impl_->running.empty()) return;
    int still_running = 0;
    curl_multi_perform(impl_->multi.get(), &still_running);
    curl_multi_poll(impl_->multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(impl_->multi.get(), &still_running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(impl_->multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        impl_->hop_ended(msg->easy_handle, msg->data.result);
    }
}

std::size_t MultiClient::pending() const { return impl_->running.size() + impl_->refused.size(); }

} // namespace common::http
