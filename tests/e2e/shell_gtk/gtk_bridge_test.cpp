// The GTK back end on a private X server: a page served from the embedded assets calls a command
// through the bridge, gets the error answer, receives an emitted event; a page of another origin
// never gets to run.
#include "shell/app.h"
#include "shell/backends/gtk_module.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "support/gtk_app.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvane::shell {
namespace {

// A web server of another origin that counts every connection it gets.
class ForeignServer {
public:
    ForeignServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                ++connections_;
                const std::string body =
                    "<script>window.__CORVANE__&&__CORVANE__.invoke('report',{kind:'foreign'});"
                    "window.webkit&&webkit.messageHandlers.ipc&&webkit.messageHandlers.ipc.postMessage("
                    "JSON.stringify({command:'report',args:'{\"kind\":\"foreign\"}'}));</script>";
                const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body;
                (void)!::write(c, reply.data(), reply.size());
                ::close(c);
            }
        });
    }
    ~ForeignServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        // Wake the accept call.
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::close(c);
        thread_.join();
        ::close(fd_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/test.js"></script>
<script>window.inlineRan = true;</script></head><body>bridge test</body></html>)";

TEST(GtkBackend, PageInvokesThroughTheBridgeAndHearsEvents) {
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    ForeignServer foreign;
    const std::string script = R"JS(
const FOREIGN = ")JS" + foreign.origin() + R"JS(";
(async () => {
  const api = window.__CORVANE__;
  const report = (kind, data) => api.invoke("report", { kind, data });
  api.listen("test-event", (e) => report("event", e.payload));
  const answer = await api.invoke("no_such_command", { x: 1 });
  const bridgeVisible = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
  await report("answer", { answer, inline: window.inlineRan === true, bridgeVisible });
  const frame = document.createElement("iframe");
  frame.src = FOREIGN + "/frame.html";
  document.body.appendChild(frame);
  const link = document.createElement("a");
  link.href = FOREIGN + "/link.html";
  document.body.appendChild(link);
  link.click();
  location.href = FOREIGN + "/page.html";
  setTimeout(() => report("still-here", { href: location.href }), 1000);
})();
)JS";

    auto assets = std::make_shared<AssetProvider>();
    assets->add("/index.html", kPage);
    assets->add("/test.js", script);

    std::mutex mu;
    std::map<std::string, common::ojson> reports;
    std::vector<std::string> commands;
    std::vector<std::string> opened;
    AppBuilder builder;
    builder.args({"vemtra"});
    builder.invoke_handler([&](App& app, IpcRequest& r) {
        {
            std::lock_guard lock(mu);
            commands.push_back(r.command + " " + r.window_label);
        }
        if (r.command != "report") return false;
        const std::string kind = r.args.value("kind", "");
        {
            std::lock_guard lock(mu);
            reports[kind] = r.args.contains("data") ? r.args["data"] : common::ojson();
        }
        r.responder.ok(nullptr);
        if (kind == "answer") app.emit("test-event", {{"n", 1}, {"text", "äö \"quoted\" </script>"}});
        std::lock_guard lock(mu);
        if (reports.contains("event") && reports.contains("still-here")) app.exit(0);
        return true;
    });
    builder.setup([](App& app) -> common::Status {
        WindowConfig c;
        c.label = "main";
        c.url = "/";
        c.visible = true;
        if (auto w = app.create_window(c); !w) return common::err(w.error());
        return {};
    });
    auto code = test_support::run_on_gtk(builder, test_support::page_context(assets), [&](App& app) {
        app.set_url_opener([&](const std::string& url) -> common::Status {
            opened.push_back(url);
            return {};
        });
    });
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0) << "the page did not finish";

    std::lock_guard lock(mu);
    EXPECT_EQ(reports["answer"]["answer"].dump(), R"({"status":"error","error":"Command no_such_command not found"})");
    EXPECT_EQ(reports["answer"]["inline"], false) << "the content-security policy blocks inline scripts";
    EXPECT_EQ(reports["answer"]["bridgeVisible"], false) << "the message handler lives outside the page's world";
    EXPECT_EQ(reports["event"].dump(), R"({"n":1,"text":"äö \"quoted\" </script>"})");
    EXPECT_EQ(reports["still-here"]["href"], "app://localhost/");
    EXPECT_FALSE(reports.contains("foreign"));
    EXPECT_EQ(foreign.connections(), 0) << "no page of another origin was ever loaded";
    EXPECT_EQ(opened, std::vector<std::string>{foreign.origin() + "/link.html"})
        << "a followed web link opens outside; a scripted navigation opens nothing";
    for (const auto& c : commands) EXPECT_TRUE(c.ends_with(" main")) << c;
}

} // namespace
} // namespace corvane::shell
