#include "support/gtk_app.h"

#include "settings/settings.h"
#include "app/app_context.h"
#include "shell/backends/gtk_module.h"
#include "shell/window.h"

#include <atomic>
#include <thread>

namespace test_support {

using namespace corvane::shell;

Context page_context(std::shared_ptr<AssetProvider> assets) {
    Context context;
    context.config.product_name = "Vemtra";
    context.config.main_binary_name = "vemtra";
    context.config.identifier = "com.vemtra.app";
    context.config.version = std::string(corvane::kAppVersion);
    context.authority = corvane::app_access_authority();
    context.assets = std::move(assets);
    return context;
}

common::Result<int> run_on_gtk(AppBuilder& builder, Context context, const std::function<void(App&)>& before_run,
                               std::chrono::milliseconds limit) {
    auto backend = load_gtk_backend();
    if (!backend) return common::err(backend.error());
    auto app = builder.build(std::move(context), std::move(*backend));
    if (!app) return common::err(app.error());
    if (before_run) before_run(**app);
    // A limit so that a broken page fails the caller instead of hanging it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread guard([done, limit, weak = std::weak_ptr<App>(*app)] {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (auto a = weak.lock(); a && !*done) a->exit(1);
    });
    const int code = (*app)->run();
    *done = true;
    guard.join();
    return code;
}

common::Result<common::ojson> run_reporting_page(std::string_view script, std::function<bool(IpcRequest&)> handle,
                                                 const std::function<void(App&)>& before_run,
                                                 std::chrono::milliseconds limit) {
    auto assets = std::make_shared<AssetProvider>();
    assets->add("/index.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/page.js"></script></head><body>page</body></html>)");
    assets->add("/page.js", script);
    AppBuilder builder;
    builder.args({"vemtra"});
    auto report = std::make_shared<common::ojson>();
    builder.invoke_handler([handle = std::move(handle), report](App& app, IpcRequest& r) {
        if (r.command != "report") return handle(r);
        *report = r.args; // the loop thread's, read once the loop has ended
        r.responder.ok(nullptr);
        app.exit(0);
        return true;
    });
    builder.setup([](App& app) -> common::Status {
        WindowConfig c;
        c.label = "main";
        c.url = "/";
        if (auto w = app.create_window(c); !w) return common::err(w.error());
        return {};
    });
    auto code = run_on_gtk(builder, page_context(assets), before_run, limit);
    if (!code) return common::err(code.error());
    if (*code != 0) return common::err("the page did not report");
    return *report;
}

} // namespace test_support
