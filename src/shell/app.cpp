#include "shell/app.h"

#include "common/fatal.h"
#include "common/log.h"
#include "shell/backend.h"
#include "shell/facility_commands.h"
#include "shell/page_commands.h"
#include "shell/plugin.h"
#include "shell/window.h"

#include <fmt/core.h>

namespace corvane::shell {

App::App(Context context, std::unique_ptr<Backend> backend, std::vector<std::string> args)
    : context_(std::move(context)), backend_(std::move(backend)), args_(std::move(args)) {}

App::~App() = default;

bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

void App::post(std::function<void()> task) { backend_->post(std::move(task)); }

void App::run_on_main(std::function<void()> task) {
    if (on_main_thread())
        task();
    else
        post(std::move(task));
}

common::Status App::run_on_main_and_wait(std::function<void()> fn, std::chrono::milliseconds limit) {
    auto r = ask_main<bool>(
        [fn = std::move(fn)] {
            fn();
            return true;
        },
        limit);
    if (!r) return common::err(r.error());
    return {};
}

std::string_view App::backend_name() const { return backend_->name(); }

// ---- windows -----------------------------------------------------------------------------------

common::Result<std::shared_ptr<Window>> App::create_window(WindowConfig config) {
    auto self = shared_from_this();
    auto made = ask_main<common::Result<std::shared_ptr<Window>>>([self, config = std::move(config)]()
                                                                      -> common::Result<std::shared_ptr<Window>> {
        {
            std::lock_guard lock(self->windows_mu_);
            if (self->windows_.contains(config.label))
                return common::err(fmt::format("a window with the label `{}` already exists", config.label));
        }
        auto native = self->backend_->create_window(config);
        if (!native) return common::err(native.error());
        auto window = std::make_shared<Window>(self, config.label, std::move(*native));
        std::lock_guard lock(self->windows_mu_);
        self->windows_.emplace(config.label, window);
        return window;
    });
    if (!made) return common::err(made.error());
    return std::move(*made);
}

std::shared_ptr<Window> App::get_window(std::string_view label) const {
    std::lock_guard lock(windows_mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard lock(windows_mu_);
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
}

void App::remove_window(const std::string& label) {
    std::shared_ptr<Window> gone;
    {
        std::lock_guard lock(windows_mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        gone = std::move(it->second);
        windows_.erase(it);
    }
}

common::Result<std::vector<Monitor>> App::monitors() {
    auto self = shared_from_this();
    auto r = ask_main<common::Result<std::vector<Monitor>>>([self] { return self->backend_->monitors(); });
    if (!r) return common::err(r.error());
    return std::move(*r);
}

common::Result<std::shared_ptr<Tray>> App::create_tray(TrayConfig config) {
    auto self = shared_from_this();
    auto made = ask_main<common::Result<std::shared_ptr<Tray>>>(
        [self, config = std::move(config)]() -> common::Result<std::shared_ptr<Tray>> {
            auto native = self->backend_->create_tray(config);
            if (!native) return common::err(native.error());
            return std::make_shared<Tray>(self, std::move(*native));
        });
    if (!made) return common::err(made.error());
    return std::move(*made);
}

common::Result<LogicalPosition> App::cursor_position() {
    auto self = shared_from_this();
    auto r = ask_main<common::Result<LogicalPosition>>([self] { return self->backend_->cursor_position(); });
    if (!r) return common::err(r.error());
    return *r;
}

common::Result<std::optional<std::filesystem::path>> App::pick_file(const std::string& title,
                                                                       const std::vector<FileDialogFilter>& filters) {
    using Answer = common::Result<std::optional<std::filesystem::path>>;
    if (on_main_thread()) return common::err("the file dialog cannot be awaited on the main thread");
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    pick_file("", title, filters, [promise](Answer answer) { promise->set_value(std::move(answer)); });
    // The user may take as long as they like; a day stands for no limit.
    if (future.wait_for(std::chrono::hours(24)) != std::future_status::ready)
        return common::err("Timed out waiting for the main thread");
    return future.get();
}

void App::show_fatal_error(const std::string& title, const std::string& message) {
    if (on_main_thread()) backend_->show_fatal_error(title, message);
}

void App::ask(std::string_view parent_label, AskDialog dialog, std::function<void(common::Result<bool>)> done) {
    auto self = shared_from_this();
    run_on_main([self, label = std::string(parent_label), dialog = std::move(dialog), done = std::move(done)]() mutable {
        auto parent = self->get_window(label);
        self->backend_->ask(parent ? parent->native_.get() : nullptr, dialog, std::move(done));
    });
}

void App::pick_file(std::string_view parent_label, std::string title, std::vector<FileDialogFilter> filters,
                    std::function<void(common::Result<std::optional<std::filesystem::path>>)> done) {
    auto self = shared_from_this();
    run_on_main([self, label = std::string(parent_label), title = std::move(title), filters = std::move(filters),
                 done = std::move(done)]() mutable {
        auto parent = self->get_window(label);
        self->backend_->pick_file(parent ? parent->native_.get() : nullptr, title, filters, std::move(done));
    });
}

void App::set_asset_folder(std::filesystem::path folder) {
    auto self = shared_from_this();
    run_on_main([self, folder = std::move(folder)] { self->backend_->set_asset_folder(folder); });
}

// ---- events ------------------------------------------------------------------------------------

void App::notify_listeners(std::string_view event, const common::ojson& payload) {
    std::vector<std::function<void(const common::ojson&)>> matching;
    {
        std::lock_guard lock(listeners_mu_);
        for (const auto& [id, entry] : listeners_)
            if (entry.first == event) matching.push_back(entry.second);
    }
    for (const auto& fn : matching) fn(payload);
}

void App::emit(std::string_view event, const common::ojson& payload) {
    notify_listeners(event, payload);
    auto text = std::make_shared<std::string>(common::dump_compact(payload));
    auto self = shared_from_this();
    run_on_main([self, name = std::string(event), text] {
        std::vector<std::shared_ptr<Window>> windows;
        {
            std::lock_guard lock(self->windows_mu_);
            for (const auto& [_, w] : self->windows_) windows.push_back(w);
        }
        for (const auto& w : windows) w->deliver(name, *text);
    });
}

void App::emit_to(std::string_view label, std::string_view event, const common::ojson& payload) {
    auto text = std::make_shared<std::string>(common::dump_compact(payload));
    auto self = shared_from_this();
    run_on_main([self, label = std::string(label), name = std::string(event), text] {
        if (auto w = self->get_window(label)) w->deliver(name, *text);
    });
}

void App::emit_all_to(std::string_view label, std::string_view event, std::vector<std::string> payloads_json) {
    auto self = shared_from_this();
    run_on_main([self, label = std::string(label), name = std::string(event), payloads = std::move(payloads_json)] {
        if (auto w = self->get_window(label)) w->deliver_all(name, payloads);
    });
}

ListenerId App::listen(std::string event, std::function<void(const common::ojson&)> handler) {
    std::lock_guard lock(listeners_mu_);
    const ListenerId id = next_listener_++;
    listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
    return id;
}

void App::unlisten(ListenerId id) {
    std::lock_guard lock(listeners_mu_);
    listeners_.erase(id);
}

// ---- links -------------------------------------------------------------------------------------

void App::set_url_opener(std::function<common::Status(const std::string&)> opener) {
    std::lock_guard lock(opener_mu_);
    url_opener_ = std::move(opener);
}

common::Status App::open_url(const std::string& url) {
    std::function<common::Status(const std::string&)> opener;
    {
        std::lock_guard lock(opener_mu_);
        opener = url_opener_;
    }
    if (!opener) return common::err("no opener is registered");
    return opener(url);
}

// ---- IPC and window events ---------------------------------------------------------------------

void App::handle_ipc(IpcRequest request) {
    if (auto allowed = context_.authority.check(request.command, request.window_label); !allowed) {
        request.responder.error(allowed.error());
        return;
    }
    if (handle_facility_command(*this, request)) return;
    if (handle_plugin_command(request)) return;
    if (handle_page_command(*this, request)) return;
    const bool known = command_handler_ && command_handler_(*this, request);
    if (!known) request.responder.error(command_not_found(request.command));
}

bool App::handle_plugin_command(IpcRequest& request) {
    std::string_view name = request.command;
    if (!name.starts_with(kShellCommandPrefix)) return false;
    name.remove_prefix(kShellCommandPrefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) return false;
    for (const auto& p : plugins_)
        if (p->name() == name.substr(0, bar)) return p->handle_command(*this, name.substr(bar + 1), request);
    return false;
}

void App::handle_window_event(const std::string& label, WindowEvent& event) {
    auto window = get_window(label);
    if (!window) return;
    if (window_event_handler_) window_event_handler_(*window, event);
    if (event.kind == WindowEvent::Kind::Resized)
        window->deliver(kResizedEvent, common::dump_compact(common::ojson{{"width", event.size.width}, {"height", event.size.height}}));
    if (event.kind == WindowEvent::Kind::CloseRequested && !event.close_prevented) {
        (void)window->destroy();
    } else if (event.kind == WindowEvent::Kind::Destroyed) {
        remove_window(label);
    }
}

// ---- process -----------------------------------------------------------------------------------

void App::exit(int code) {
    auto self = shared_from_this();
    run_on_main([self, code] {
        if (self->exiting_.exchange(true)) return;
        self->exit_code_.store(code);
        if (self->run_event_handler_) self->run_event_handler_(*self, RunEvent::Exit);
        self->backend_->quit();
    });
}

void App::restart() {
    restart_requested_.store(true);
    exit(0);
}

int App::run() {
    main_thread_.store(std::this_thread::get_id());
    backend_->run([this] {
        if (run_event_handler_) run_event_handler_(*this, RunEvent::Ready);
        if (setup_) {
            if (auto st = setup_(*this); !st) common::fatal(fmt::format("Failed to setup app: {}", st.error()));
        }
    });
    common::log::debug(kLogTarget, "event loop ended (exit code {})", exit_code_.load());
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->shutdown(*this);
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
    {
        std::lock_guard lock(windows_mu_);
        windows.swap(windows_);
    }
    for (auto& [_, w] : windows) {
        if (w->native_) w->native_->destroy();
        w->native_.reset();
    }
    return exit_code_.load();
}

} // namespace corvane::shell
