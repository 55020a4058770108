#include "support/headless_app.h"

#include "settings/settings.h"
#include "app/app_context.h"

#include <future>
#include <stdexcept>

namespace test_support {

HeadlessApp::HeadlessApp(std::function<void(corvane::shell::AppBuilder&)> configure, std::vector<std::string> args) {
    using namespace corvane::shell;
    AppBuilder builder;
    builder.args(std::move(args));
    if (configure) configure(builder);
    auto backend = std::make_unique<HeadlessBackend>();
    driver_ = backend->driver();
    Context context;
    context.config.product_name = "Vemtra";
    context.config.main_binary_name = "vemtra";
    context.config.identifier = "com.vemtra.app";
    context.config.version = std::string(corvane::kAppVersion);
    context.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"vemtra"}}}}}}};
    context.authority = corvane::app_access_authority();
    context.assets = std::make_shared<AssetProvider>();
    auto built = builder.build(std::move(context), std::move(backend));
    if (!built) throw std::runtime_error("building the test application failed: " + built.error());
    app_ = *built;
    loop_ = std::thread([this] { exit_code_ = app_->run(); });
    settle();
}

HeadlessApp::~HeadlessApp() {
    if (loop_.joinable()) {
        app_->exit(0);
        loop_.join();
    }
}

void HeadlessApp::on_main(std::function<void()> fn) {
    auto r = app_->run_on_main_and_wait(std::move(fn));
    if (!r) throw std::runtime_error(r.error());
}

void HeadlessApp::settle() { on_main([] {}); }

int HeadlessApp::wait_for_exit() {
    if (loop_.joinable()) loop_.join();
    return exit_code_;
}

} // namespace test_support
