#include "support/gtk_app.h"

#include "settings/settings.h"
#include "lib/app_context.h"
#include "shell/backends/gtk_module.h"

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

} // namespace test_support
