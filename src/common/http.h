#pragma once
// HTTPS client over libcurl for the program's few fetches (phrase packs, model files).
//
// - Only https addresses are requested.
// - Redirects are followed here, one hop at a time, and only when the caller gives a redirect
//   policy: it sees each target and every address requested so far (the first included) and either
//   lets the hop go or stops the request with its reason. Without a policy a redirect answer is
//   returned like any other answer. An Authorization header is not carried to another origin.
// - One deadline covers the whole request: every hop, the connections, the answer and the body.
//   A stall limit, when given, ends a request that receives nothing (no header, no body byte) for
//   that long, also when it has no deadline; both are measured on the options' clock.
// - The body streams to the caller's sink chunk by chunk, so a large download never sits in memory;
//   an optional cap refuses an announced Content-Length over it before anything is read and stops
//   the transfer at the chunk that would cross it.
// - Test seams: a CA file, a connect-to map (libcurl's CURLOPT_CONNECT_TO lines, so the real host
//   name is kept for TLS and the policy), and the clock that the deadline is measured on.
// - Several requests can run at once on one thread through MultiClient (one libcurl multi loop);
//   each request there behaves exactly as through send().
#include "common/clock.h"
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, names compared without regard to ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// "404 Not Found"; a code without a standard reason reads "599 <unknown status code>".
std::string status_line(long status);

// Decides one redirect hop: an error stops the request with that reason.
using RedirectPolicy = std::function<Status(std::string_view target, std::span<const std::string> requested)>;

// A timeout of this value sets no deadline (large downloads on slow lines).
inline constexpr std::chrono::milliseconds kNoDeadline = std::chrono::milliseconds::max();

struct ClientOptions {
    std::string user_agent;                  // sent on every request unless empty
    std::chrono::milliseconds timeout{30000}; // the whole request, all hops included; kNoDeadline: none
    std::optional<std::chrono::milliseconds> stall_timeout; // nothing received for this long ends the request
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::uint64_t> max_body_bytes;
    RedirectPolicy redirect_policy; // empty: redirects are not followed
    std::optional<std::filesystem::path> ca_file;
    std::vector<std::string> connect_to; // "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
    std::shared_ptr<const Clock> clock;  // the real clock when empty
    bool allow_http = false;             // plain http too (only for content checked by a digest)
    std::optional<std::size_t> receive_buffer; // libcurl's receive buffer size; its default when absent
};

struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last; // inclusive; open-ended when absent
};

enum class Method { Get, Head };

struct Request {
    Method method = Method::Get;
    std::string url;
    Headers headers;
    std::optional<ByteRange> range; // sent as "Range: bytes=first-[last]"
};

struct Response {
    long status = 0;
    Headers headers; // of the final answer
    std::string url; // the address that gave the final answer
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

enum class ErrorKind {
    Build,    // the request could not be set up (bad address, header value, option)
    Send,     // name resolution, connection, TLS, or the answer broke off
    Redirect, // the redirect policy stopped the request, or a redirect had no usable target
    Timeout,  // the deadline passed, or nothing arrived within the stall limit
    TooLarge, // the body is over the cap (announced or streamed)
    Sink,     // the caller's sink refused a chunk
    Cancelled, // the sink's stop_requested answered true
};

struct Error {
    ErrorKind kind;
    std::string message; // one line
};

template <class T>
using HttpResult = std::expected<T, Error>;

// What the caller does with the final answer: `on_head` sees it before any of its body and answers
// whether to read the body; `on_data` takes each chunk (an error stops the request as ErrorKind::Sink).
// `stop_requested` is asked while the request waits or receives (also when no data comes): true
// ends it as ErrorKind::Cancelled.
struct BodySink {
    std::function<bool(const Response&)> on_head;
    std::function<Status(std::string_view)> on_data;
    std::function<bool()> stop_requested;
};

HttpResult<Response> send(const ClientOptions& options, const Request& request, const BodySink& sink);

// The whole body in memory (under options.max_body_bytes when set); the body is read only for a
// status in 200..299 unless `read_any_status`.
struct TextResponse {
    Response response;
    std::string body;
};
HttpResult<TextResponse> fetch(const ClientOptions& options, const Request& request, bool read_any_status = false);

// Whether two absolute addresses share scheme, host and port (false when either does not parse).
bool same_origin(std::string_view a, std::string_view b);
// `location` (absolute or relative) resolved against `base`; none when it is not a usable address.
std::optional<std::string> resolve_url(std::string_view base, std::string_view location);

// Several requests on the calling thread at once, over one libcurl multi handle (connections are
// shared between them). Requests, redirects, deadlines and sinks behave as in send(); each
// request's outcome goes to its `done` callback, called from run() on the same thread.
class MultiClient {
public:
    using Done = std::function<void(HttpResult<Response>)>;

    explicit MultiClient(ClientOptions options);
    ~MultiClient(); // ends the requests still running without calling their callbacks
    MultiClient(const MultiClient&) = delete;
    MultiClient& operator=(const MultiClient&) = delete;

    // Starts a request; a request that cannot start is reported through `done` by the next run().
    void start(Request request, BodySink sink, Done done);
    // Moves the running requests on, waiting at most `wait` for the network; calls `done` for each
    // request that ended.
    void run(std::chrono::milliseconds wait);
    // Requests started and not yet reported.
    std::size_t pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace common::http
