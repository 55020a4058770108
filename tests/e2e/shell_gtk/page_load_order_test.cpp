// The GTK back end on a private X server: the windows share one web process, and a window made
// hidden while another window's page is loading gets its own page once that one has loaded, so
// that the page the user waits for is not slowed by it; shown before then, it gets its page at once.
//
// Which page reports first is a race when both load at once, so each page reports times on the
// clock its web process shares: the first when its load event runs, the second when its navigation
// began, which is when the program asked for it.
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "support/gtk_app.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace corvane::shell {
namespace {

// The first page loads a large script before its load event; the second reports as it starts.
// Times are in milliseconds since the epoch.
constexpr std::string_view kFirstPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/large.js"></script><script src="/first.js"></script></head>
<body>first</body></html>)";
constexpr std::string_view kFirstScript = R"JS(addEventListener("load", () =>
  window.__CORVANE__.invoke("report", { page: "first", at: performance.timeOrigin + performance.now() }));)JS";
constexpr std::string_view kSecondPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/second.js"></script></head><body>second</body></html>)";
constexpr std::string_view kSecondScript =
    R"JS(window.__CORVANE__.invoke("report", { page: "second", at: performance.timeOrigin });)JS";

// About 4 MB of script, which takes the web process a while to read.
std::string large_script() {
    std::string s = "window.large = [";
    for (int i = 0; i < 400000; ++i) s += "1234567,";
    return s + "0];";
}

struct Case {
    const char* name;
    bool show_second_at_once;
    bool second_asked_before_first_loaded;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class shell_gtk_page_order : public ::testing::TestWithParam<Case> {};

TEST_P(shell_gtk_page_order, AHiddenWindowsPageWaitsForTheLoadingOneUnlessItIsShown) {
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    const std::string large = large_script();
    auto assets = std::make_shared<AssetProvider>();
    assets->add("/first.html", kFirstPage);
    assets->add("/large.js", large);
    assets->add("/first.js", kFirstScript);
    assets->add("/second.html", kSecondPage);
    assets->add("/second.js", kSecondScript);

    std::mutex mu;
    std::optional<double> first_loaded_at, second_asked_at;
    AppBuilder builder;
    builder.args({"vemtra"});
    builder.invoke_handler([&](App& app, IpcRequest& r) {
        if (r.command != "report") return false;
        std::lock_guard lock(mu);
        (r.args.value("page", "") == "first" ? first_loaded_at : second_asked_at) = r.args.value("at", 0.0);
        r.responder.ok(nullptr);
        if (first_loaded_at && second_asked_at) app.exit(0);
        return true;
    });
    builder.setup([](App& app) -> common::Status {
        WindowConfig first;
        first.label = "first";
        first.url = "/first.html";
        first.visible = false;
        if (auto w = app.create_window(first); !w) return common::err(w.error());
        WindowConfig second;
        second.label = "second";
        second.url = "/second.html";
        second.visible = false;
        auto w = app.create_window(second);
        if (!w) return common::err(w.error());
        if (GetParam().show_second_at_once) return (*w)->show();
        return {};
    });
    auto code = test_support::run_on_gtk(builder, test_support::page_context(assets));
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0) << "the pages did not both report";
    std::lock_guard lock(mu);
    EXPECT_EQ(*second_asked_at < *first_loaded_at, GetParam().second_asked_before_first_loaded)
        << "the second page began at " << std::fixed << std::setprecision(0) << *second_asked_at
        << ", the first page loaded at " << *first_loaded_at;
}

INSTANTIATE_TEST_SUITE_P(
    , shell_gtk_page_order,
    ::testing::Values(Case{"Hidden", false, false}, Case{"ShownAtOnce", true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::shell
