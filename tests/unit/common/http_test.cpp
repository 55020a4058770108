#include "common/http.h"

#include "support/https_server.h"
#include "support/paths.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using common::http::ErrorKind;
using test_support::HttpsServer;

constexpr const char* kHub = "hub.example.test";
constexpr const char* kCdn = "cdn.example.test";

class HttpClient : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::TestCa ca{dir.path()};
    HttpsServer hub{ca, {kHub}};
    HttpsServer cdn{ca, {kCdn}};

    common::http::ClientOptions options() const {
        common::http::ClientOptions o;
        o.user_agent = "Vemtra";
        o.timeout = std::chrono::seconds(20);
        o.ca_file = ca.cert_file();
        o.connect_to = {hub.connect_to(kHub), cdn.connect_to(kCdn)};
        return o;
    }
    static std::string url(const char* host, const std::string& path) { return fmt::format("https://{}{}", host, path); }
    static common::http::Request get(std::string address) {
        common::http::Request q;
        q.url = std::move(address);
        return q;
    }
};

TEST_F(HttpClient, AnswerHeadersRangeAndRequestRecord) {
    const std::string data = "0123456789abcdef";
    hub.get("/file", [&](const httplib::Request& q, httplib::Response& r) {
        r.set_header("ETag", "\"v1\"");
        r.set_header("X-Repo-Commit", "abc123");
        test_support::serve_bytes(q, r, data);
    });
    auto req = get(url(kHub, "/file?rev=main"));
    req.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer t"}};
    req.range = common::http::ByteRange{4, 9};
    auto r = common::http::fetch(options(), req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->response.status, 206);
    EXPECT_EQ(r->body, "456789");
    EXPECT_EQ(r->response.header("etag"), "\"v1\"");
    EXPECT_EQ(r->response.header("X-Repo-Commit"), "abc123");
    EXPECT_EQ(r->response.header("Content-Range"), "bytes 4-9/16");
    EXPECT_EQ(r->response.content_length, 6u);
    auto seen = hub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/file");
    EXPECT_EQ(seen[0].query, "rev=main");
    EXPECT_EQ(seen[0].host, kHub);
    EXPECT_EQ(seen[0].range, "bytes=4-9");
    EXPECT_EQ(seen[0].authorization, "Bearer t");
    EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Vemtra");
    EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");

    // An open range, and a HEAD request that reads no body.
    req.range = common::http::ByteRange{12, std::nullopt};
    EXPECT_EQ(common::http::fetch(options(), req)->body, "cdef");
    req.method = common::http::Method::Head;
    req.range.reset();
    auto head = common::http::fetch(options(), req);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->response.content_length, 16u);
    EXPECT_EQ(head->body, "");
}

TEST_F(HttpClient, RedirectsGoThroughThePolicyHopByHop) {
    hub.get("/a", [](const httplib::Request&, httplib::Response& r) { test_support::redirect(r, "/b", 301); });
    hub.get("/b", [](const httplib::Request&, httplib::Response& r) {
        test_support::redirect(r, "https://cdn.example.test/blob", 307);
    });
    cdn.get("/blob", [](const httplib::Request&, httplib::Response& r) { r.set_content("payload", "text/plain"); });
    std::vector<std::pair<std::string, std::vector<std::string>>> offered;
    auto o = options();
    o.redirect_policy = [&](std::string_view target, std::span<const std::string> requested) -> common::Status {
        offered.emplace_back(std::string(target), std::vector<std::string>(requested.begin(), requested.end()));
        return {};
    };
    auto req = get(url(kHub, "/a"));
    req.headers = {{"Authorization", "Bearer secret"}};
    auto r = common::http::fetch(o, req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "payload");
    EXPECT_EQ(r->response.url, url(kCdn, "/blob"));
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].first, url(kHub, "/b"));
    EXPECT_EQ(offered[0].second, (std::vector<std::string>{url(kHub, "/a")}));
    EXPECT_EQ(offered[1].first, url(kCdn, "/blob"));
    EXPECT_EQ(offered[1].second, (std::vector<std::string>{url(kHub, "/a"), url(kHub, "/b")}));
    // The login stays with its own origin.
    EXPECT_EQ(hub.requests().at(1).authorization, "Bearer secret");
    EXPECT_EQ(cdn.requests().at(0).authorization, std::nullopt);

    // A refusal stops before the target is asked.
    o.redirect_policy = [](std::string_view target, std::span<const std::string>) -> common::Status {
        if (target.find(kCdn) != std::string_view::npos) return common::err("not that host");
        return {};
    };
    auto refused = common::http::fetch(o, req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Redirect);
    EXPECT_NE(refused.error().message.find("not that host"), std::string::npos) << refused.error().message;
    EXPECT_EQ(cdn.request_count(), 1u);

    // Without a policy the redirect is the answer.
    auto plain = common::http::fetch(options(), req, true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->response.status, 301);
    EXPECT_EQ(plain->response.header("Location"), "/b");
}

TEST_F(HttpClient, BodyCapAndBrokenBodies) {
    const std::string big(1000, 'x');
    using test_support::Drip;
    struct Case {
        const char* name;
        Drip drip;
        std::uint64_t cap;
        std::optional<ErrorKind> error;
        std::size_t max_delivered; // bytes the sink may have seen
    };
    auto drip = [](bool chunked, std::optional<std::size_t> cut = std::nullopt) {
        Drip d;
        d.chunk = 100;
        d.chunked = chunked;
        d.cut_after = cut;
        return d;
    };
    const std::vector<Case> cases = {
        {"announced length at the cap", drip(false), 1000, std::nullopt, 1000},
        {"announced length over the cap: nothing read", drip(false), 999, ErrorKind::TooLarge, 0},
        {"chunked body crossing the cap", drip(true), 950, ErrorKind::TooLarge, 900},
        {"chunked body at the cap", drip(true), 1000, std::nullopt, 1000},
        {"cut body", drip(false, 300), 5000, ErrorKind::Send, 300},
        {"cut chunked body", drip(true, 300), 5000, ErrorKind::Send, 300},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto path = fmt::format("/body{}", i);
        hub.get(path, [big, d = c.drip](const httplib::Request&, httplib::Response& r) { test_support::drip(r, big, d); });
        auto o = options();
        o.max_body_bytes = c.cap;
        std::size_t delivered = 0;
        common::http::BodySink sink;
        sink.on_data = [&](std::string_view chunk) -> common::Status {
            delivered += chunk.size();
            return {};
        };
        auto r = common::http::send(o, get(url(kHub, path)), sink);
        EXPECT_EQ(r.has_value(), !c.error) << (r ? "" : r.error().message);
        if (!r && c.error) {
            EXPECT_EQ(r.error().kind, *c.error) << r.error().message;
        }
        EXPECT_LE(delivered, c.max_delivered);
        if (!c.error) {
            EXPECT_EQ(delivered, big.size());
        }
    }
}

TEST_F(HttpClient, OneDeadlineOnTheInjectedClock) {
    auto clock = std::make_shared<common::FakeClock>();
    hub.get("/slow", [clock](const httplib::Request&, httplib::Response& r) {
        // Time passes on the client's clock while the body trickles in.
        test_support::Drip d;
        d.chunk = 10;
        d.pause = std::chrono::milliseconds(1);
        d.on_write = [clock](std::size_t) { clock->advance(std::chrono::milliseconds(100)); };
        test_support::drip(r, std::string(100000, 'x'), d);
    });
    auto o = options();
    o.clock = clock;
    o.timeout = std::chrono::seconds(2);
    auto r = common::http::fetch(o, get(url(kHub, "/slow")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(r.error().message, "operation timed out");
}

TEST_F(HttpClient, RefusedBeforeOrAtConnection) {
    hub.get("/x", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "text/plain"); });
    struct Case {
        const char* name;
        std::function<void(common::http::ClientOptions&, common::http::Request&)> change;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"plain http", [](auto&, auto& q) { q.url = "http://hub.example.test/x"; }, ErrorKind::Build},
        {"not an address", [](auto&, auto& q) { q.url = "https://"; }, ErrorKind::Build},
        {"line break in a header value", [](auto&, auto& q) { q.headers = {{"X-A", "a\r\nB: c"}}; }, ErrorKind::Build},
        {"control character in the user agent", [](auto& o, auto&) { o.user_agent = "Vem\x01tra"; }, ErrorKind::Build},
        {"unknown certificate authority", [](auto& o, auto&) { o.ca_file.reset(); }, ErrorKind::Send},
        {"certificate for another name", [this](auto& o, auto& q) {
             q.url = "https://other.example.test/x";
             o.connect_to.push_back(hub.connect_to("other.example.test"));
         }, ErrorKind::Send},
        {"sink refuses", [](auto&, auto&) {}, ErrorKind::Sink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        auto q = get(url(kHub, "/x"));
        c.change(o, q);
        common::http::BodySink sink;
        sink.on_data = [](std::string_view) -> common::Status { return common::err("disk full"); };
        auto r = common::http::send(o, q, sink);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
        EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
    }
}

TEST(HttpStatusLine, ReasonPhrases) {
    EXPECT_EQ(common::http::status_line(404), "404 Not Found");
    EXPECT_EQ(common::http::status_line(500), "500 Internal Server Error");
    EXPECT_EQ(common::http::status_line(599), "599 <unknown status code>");
}

} // namespace
