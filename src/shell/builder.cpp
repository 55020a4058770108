#include "shell/builder.h"

#include "common/fatal.h"
#include "shell/backend.h"

#include <fmt/core.h>

namespace corvane::shell {
namespace {

class NamedPlugin final : public Plugin {
public:
    explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }

private:
    std::string name_;
};

} // namespace

std::unique_ptr<Plugin> named_plugin(std::string name) { return std::make_unique<NamedPlugin>(std::move(name)); }

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}
AppBuilder& AppBuilder::setup(SetupFn setup) {
    setup_ = std::move(setup);
    return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventFn handler) {
    window_event_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::on_run_event(RunEventFn handler) {
    run_event_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::args(std::vector<std::string> args) {
    args_ = std::move(args);
    return *this;
}

std::vector<std::string> AppBuilder::plugin_names() const {
    std::vector<std::string> out;
    for (const auto& p : plugins_) out.emplace_back(p->name());
    return out;
}

void AppBuilder::duplicate_state(const std::type_info& type) {
    common::fatal(fmt::format("state for type '{}' is already being managed", type_display_name(type)));
}

common::Result<std::shared_ptr<App>> AppBuilder::build(Context context, std::unique_ptr<Backend> backend) {
    std::shared_ptr<App> app(new App(std::move(context), std::move(backend), std::move(args_)));
    for (auto& add : pending_states_) add(app->states_);
    pending_states_.clear();
    app->setup_ = std::move(setup_);
    app->window_event_handler_ = std::move(window_event_);
    app->command_handler_ = std::move(command_handler_);
    app->run_event_handler_ = std::move(run_event_);
    app->plugins_ = std::move(plugins_);
    for (auto& p : app->plugins_) {
        if (auto st = p->initialize(*app); !st)
            return common::err(fmt::format("plugin {}: {}", p->name(), st.error()));
    }
    BackendHost host;
    std::weak_ptr<App> weak = app;
    host.window_event = [weak](const std::string& label, WindowEvent& event) {
        if (auto a = weak.lock()) a->handle_window_event(label, event);
    };
    host.ipc = [weak](IpcRequest request) {
        if (auto a = weak.lock()) a->handle_ipc(std::move(request));
    };
    host.open_externally = [weak](const std::string& url) {
        if (auto a = weak.lock()) (void)a->open_url(url);
    };
    if (auto st = app->backend_->init(app->context_, std::move(host)); !st) return common::err(st.error());
    return app;
}

} // namespace corvane::shell
