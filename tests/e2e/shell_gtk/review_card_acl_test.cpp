// The review card's page on the GTK back end (own X server) reaches only the commands of its
// window: setting the external paste script from there is refused before anything is decoded,
// while the settings it may read still come.
#include "command_table/registry.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "support/gtk_app.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <mutex>

namespace corvane::shell {
namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/card.js"></script></head><body>review card</body></html>)";

constexpr std::string_view kScript = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const setter = await api.invoke("change_external_script_path_setting", { path: "/tmp/evil.sh" });
  const settings = await api.invoke("get_app_settings");
  await api.invoke("report", { setter, stored: settings.status === "ok" ? settings.data.external_script_path : "unreadable" });
})();
)JS";

TEST(shell_gtk_review_card, CannotSetTheExternalScriptPath) {
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    test_support::TempDir data;
    SettingsStoreOptions store;
    store.key_file = data / "secret.key";
    open_settings_store(data.path(), store);

    auto assets = std::make_shared<AssetProvider>();
    assets->add("/index.html", kPage);
    assets->add("/card.js", kScript);

    std::mutex mu;
    std::optional<common::ojson> report;
    std::string reporter;
    AppBuilder builder;
    builder.args({"vemtra"});
    builder.invoke_handler([&](App& app, IpcRequest& r) {
        if (r.command != "report") return ipc::invoke_handler(app, r);
        {
            std::lock_guard lock(mu);
            report = r.args;
            reporter = r.window_label;
        }
        r.responder.ok(nullptr);
        app.exit(0);
        return true;
    });
    builder.setup([](App& app) -> common::Status {
        WindowConfig c;
        c.label = "review_overlay";
        c.url = "/";
        c.visible = true;
        if (auto w = app.create_window(c); !w) return common::err(w.error());
        return {};
    });
    auto code = test_support::run_on_gtk(builder, test_support::page_context(assets));
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0) << "the page did not report";

    std::lock_guard lock(mu);
    ASSERT_TRUE(report);
    EXPECT_EQ(reporter, "review_overlay");
    EXPECT_EQ((*report)["setter"].dump(),
              R"({"status":"error","error":"Command change_external_script_path_setting not allowed by ACL"})");
    EXPECT_TRUE((*report)["stored"].is_null()) << (*report)["stored"].dump();
    EXPECT_EQ(get_settings().external_script_path, std::nullopt);
    close_settings_store();
}

} // namespace
} // namespace corvane::shell
