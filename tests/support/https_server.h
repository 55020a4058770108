#pragma once
// Loopback HTTPS servers for tests of code that fetches from real host names (pack site, model hub,
// CDN). The test makes its own certificate authority and leaf certificates for the host names it
// serves (OpenSSL); each server listens on 127.0.0.1 at a free port. The client under test is given
// the CA file and connect-to lines ("host:443:127.0.0.1:port"), so it keeps the real host name for
// TLS and for its own checks while the connection goes to the loopback server.
//
//   test_support::TestCa ca(dir.path());
//   test_support::HttpsServer hub(ca, {"models.example.org"}), cdn(ca, {"cdn.example.org"});
//   hub.get("/file.bin", [](const httplib::Request& q, httplib::Response& r) {
//       r.status = 302; r.set_header("Location", "https://cdn.example.org/blob"); });
//   cdn.get("/blob", [&](const httplib::Request& q, httplib::Response& r) { test_support::serve_bytes(q, r, data); });
//   options.ca_file = ca.cert_file();
//   options.connect_to = {hub.connect_to("models.example.org"), cdn.connect_to("cdn.example.org")};
//
// Every request is recorded (method, path, query, Range, Authorization, all headers) before its
// route runs, so a test can also show that a server saw nothing. Routes are plain cpp-httplib
// handlers; the helpers below cover ranges, custom headers, drip-fed and cut bodies and redirects.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A certificate authority made for one test: its certificate in PEM at cert_file(); leaves signed
// by it are written into the same folder.
class TestCa {
public:
    explicit TestCa(const std::filesystem::path& folder);
    const std::filesystem::path& cert_file() const { return cert_file_; }

    struct Leaf {
        std::filesystem::path cert_file, key_file;
    };
    // A server certificate for these DNS names (and for the address 127.0.0.1).
    Leaf issue_leaf(const std::vector<std::string>& hosts);

private:
    std::filesystem::path folder_, cert_file_, key_file_;
    int issued_ = 0;
};

struct RecordedRequest {
    std::string method;
    std::string path;   // decoded
    std::string target; // as sent, before decoding ("/a%2Fb?x=1")
    std::string query; // the decoded parameters as "a=1&b=2", in cpp-httplib's order
    std::string host;  // the Host header
    std::optional<std::string> range;
    std::optional<std::string> authorization;
    httplib::Headers headers;
};

class HttpsServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // concurrent: how many requests it serves at once (0: cpp-httplib's default, one fewer than
    // the machine's cores and at least eight; a request beyond waits for a free one).
    HttpsServer(TestCa& ca, const std::vector<std::string>& hosts, std::size_t concurrent = 0);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // A GET route (HEAD requests reach it too, answered without the body). `path` is a regular expression.
    void get(const std::string& path, Handler handler);

    int port() const { return port_; }
    // "host:443:127.0.0.1:<port>" (or the given port of the address the client asks for).
    std::string connect_to(const std::string& host, int from_port = 443) const;
    std::vector<std::string> connect_to_all() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

private:
    std::vector<std::string> hosts_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<RecordedRequest> requests_;
};

// Route helpers ---------------------------------------------------------------------------------

// Answers `bytes` with Accept-Ranges; a "Range: bytes=a-b" / "bytes=a-" request gets 206 with
// Content-Range, a range past the end 416 (cpp-httplib slices the content itself).
void serve_bytes(const httplib::Request& req, httplib::Response& res, const std::string& bytes,
                 const std::string& content_type = "application/octet-stream");

// A redirect answer (302 unless told) to `location`.
void redirect(httplib::Response& res, const std::string& location, int status = 302);

struct Drip {
    std::size_t chunk = 1024;                 // bytes per write
    std::chrono::milliseconds pause{0};       // between writes
    std::optional<std::size_t> cut_after;     // close the connection after this many bytes
    bool chunked = false;                     // chunked transfer instead of an announced Content-Length
    std::function<void(std::size_t sent)> on_write; // called after each write (e.g. to move a fake clock)
};
// Sends `bytes` in pieces; an announced length stays the full size even when the body is cut.
void drip(httplib::Response& res, std::string bytes, Drip how, const std::string& content_type = "application/octet-stream");

} // namespace test_support
