#include "shell/backends/headless/headless_backend.h"

#include "common/log.h"
#include "shell/page_policy.h"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <deque>
#include <map>
#include <mutex>

namespace corvane::shell {

struct HeadlessDriver::Shared {
    mutable std::mutex mu;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool quit = false;
    bool running = false;
    BackendHost host;
    std::map<std::string, WindowState, std::less<>> windows;
    std::vector<std::string> opened;
    std::vector<Monitor> monitors{Monitor{"headless-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0, true}};
    LogicalPosition cursor{0, 0};
    Theme theme = Theme::Light;
    std::uint64_t next_handle = 0x1a00001;
    std::optional<HeadlessDriver::TrayState> tray;
    bool notification_area = true;
    std::vector<std::filesystem::path> refused_icons;
    std::vector<HeadlessDriver::DialogShown> dialogs;
    bool ask_answer = false;
    std::optional<std::filesystem::path> file_answer;

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mu);
            tasks.push_back(std::move(task));
        }
        wake.notify_all();
    }
    void run_queued() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mu);
                if (tasks.empty()) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

class HeadlessWindow final : public NativeWindow {
public:
    HeadlessWindow(std::shared_ptr<HeadlessDriver::Shared> shared, std::string label)
        : shared_(std::move(shared)), label_(std::move(label)) {}
    ~HeadlessWindow() override { destroy(); }

    template <class F>
    common::Status change(F&& f) {
        std::lock_guard lock(shared_->mu);
        auto it = shared_->windows.find(label_);
        if (it == shared_->windows.end()) return common::err("the window no longer exists");
        f(it->second);
        return {};
    }
    template <class R, class F>
    common::Result<R> read(F&& f) {
        std::lock_guard lock(shared_->mu);
        auto it = shared_->windows.find(label_);
        if (it == shared_->windows.end()) return common::err("the window no longer exists");
        return f(it->second);
    }

    common::Status show() override {
        return change([](auto& w) {
            w.visible = true;
            w.focused = w.config.focusable;
        });
    }
    common::Status hide() override {
        bool was_visible = false;
        auto st = change([&was_visible](auto& w) {
            was_visible = w.visible;
            w.visible = false;
            w.focused = false;
        });
        if (st && was_visible && shared_->host.window_event) {
            WindowEvent e;
            e.kind = WindowEvent::Kind::Hidden;
            shared_->host.window_event(label_, e);
        }
        return st;
    }
    common::Status unminimize() override { return change([](auto& w) { w.minimized = false; }); }
    common::Status set_focus() override {
        return change([](auto& w) {
            if (w.visible && w.config.focusable) w.focused = true;
        });
    }
    common::Status set_size(LogicalSize size) override {
        bool changed = false;
        auto st = change([&](auto& w) {
            changed = !(w.size == size);
            w.size = size;
        });
        if (st && changed && shared_->host.window_event) {
            WindowEvent e;
            e.kind = WindowEvent::Kind::Resized;
            e.size = size;
            shared_->host.window_event(label_, e);
        }
        return st;
    }
    common::Status set_min_size(std::optional<LogicalSize> size) override {
        return change([&](auto& w) { w.min_size = size; });
    }
    common::Status set_resizable(bool resizable) override {
        return change([&](auto& w) { w.resizable = resizable; });
    }
    common::Status minimize() override {
        return change([](auto& w) {
            w.minimized = true;
            w.focused = false;
        });
    }
    common::Status toggle_maximize() override { return change([](auto& w) { w.maximized = !w.maximized; }); }
    common::Status start_dragging() override { return change([](auto& w) { ++w.drags; }); }
    common::Result<bool> is_maximized() override { return read<bool>([](auto& w) { return w.maximized; }); }
    common::Status set_position(LogicalPosition p) override { return change([&](auto& w) { w.position = p; }); }
    common::Status set_always_on_top(bool on) override { return change([&](auto& w) { w.always_on_top = on; }); }
    common::Status raise() override { return change([](auto& w) { ++w.raises; }); }
    common::Result<bool> set_drawn_area(std::optional<DrawnArea> area) override {
        if (auto st = change([&](auto& w) { w.drawn_area = area; }); !st) return std::unexpected(st.error());
        return false;
    }
    common::Result<std::uint64_t> native_handle() override {
        return read<std::uint64_t>([](auto& w) { return w.handle; });
    }
    common::Result<bool> is_visible() override { return read<bool>([](auto& w) { return w.visible; }); }
    common::Result<bool> is_minimized() override { return read<bool>([](auto& w) { return w.minimized; }); }
    common::Result<bool> is_focused() override { return read<bool>([](auto& w) { return w.focused; }); }
    common::Result<LogicalSize> inner_size() override { return read<LogicalSize>([](auto& w) { return w.size; }); }
    common::Result<LogicalPosition> outer_position() override {
        return read<LogicalPosition>([](auto& w) { return w.position; });
    }
    common::Result<double> scale_factor() override { return 1.0; }
    void deliver_event(std::string_view event, const std::string& payload_json) override {
        (void)change([&](auto& w) {
            if (is_own_origin(w.url))
                w.events.push_back({std::string(event), common::ojson::parse(payload_json)});
        });
    }
    void destroy() override {
        bool existed = false;
        {
            std::lock_guard lock(shared_->mu);
            existed = shared_->windows.erase(label_) > 0;
        }
        if (existed && shared_->host.window_event) {
            WindowEvent e;
            e.kind = WindowEvent::Kind::Destroyed;
            shared_->host.window_event(label_, e);
        }
    }

    const std::string& label() const { return label_; }

private:
    std::shared_ptr<HeadlessDriver::Shared> shared_;
    std::string label_;
};

namespace {

// A PNG file: the signature and an image header.
bool is_png_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    if (!in.read(head, sizeof head)) return false;
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return std::memcmp(head, kSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0;
}

// Walks the model as a user would walk the rendered menu.
const TrayMenuItem* find_item(const TrayMenu& menu, const std::string& id) {
    for (const auto& item : menu) {
        if (item.kind != TrayMenuItem::Kind::Separator && item.kind != TrayMenuItem::Kind::Submenu && item.id == id)
            return &item;
        if (auto* inner = find_item(item.children, id)) return inner;
    }
    return nullptr;
}

} // namespace

class HeadlessTray final : public NativeTray {
public:
    explicit HeadlessTray(std::shared_ptr<HeadlessDriver::Shared> shared) : shared_(std::move(shared)) {}
    ~HeadlessTray() override {
        std::lock_guard lock(shared_->mu);
        shared_->tray.reset();
    }

    common::Status set_icon(const std::filesystem::path& png) override {
        std::lock_guard lock(shared_->mu);
        if (!is_png_file(png)) {
            shared_->refused_icons.push_back(png);
            return common::err(fmt::format("failed to decode the icon {}", png.string()));
        }
        shared_->tray->icon = png;
        return {};
    }
    common::Status set_menu(const TrayMenu& menu) override {
        std::lock_guard lock(shared_->mu);
        shared_->tray->menu = menu;
        ++shared_->tray->menus_set;
        return {};
    }
    common::Status set_tooltip(const std::string& text) override {
        std::lock_guard lock(shared_->mu);
        shared_->tray->tooltip = text;
        return {};
    }
    common::Status set_visible(bool visible) override {
        std::lock_guard lock(shared_->mu);
        shared_->tray->visible = visible;
        return {};
    }
    bool shown_on_desktop() override {
        std::lock_guard lock(shared_->mu);
        return shared_->tray->visible && shared_->notification_area;
    }
    TrayMenu rendered_menu() override {
        std::lock_guard lock(shared_->mu);
        return shared_->tray->menu;
    }
    bool activate(const std::string& id) override {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(shared_->mu);
            const auto* item = find_item(shared_->tray->menu, id);
            if (!item || !item->enabled) return false;
            handler = shared_->tray->config.on_menu_event;
        }
        if (handler) handler(id);
        return true;
    }

private:
    std::shared_ptr<HeadlessDriver::Shared> shared_;
};

// ---- driver ------------------------------------------------------------------------------------

std::optional<HeadlessDriver::TrayState> HeadlessDriver::tray() const {
    std::lock_guard lock(shared_->mu);
    return shared_->tray;
}

std::vector<std::filesystem::path> HeadlessDriver::refused_icons() const {
    std::lock_guard lock(shared_->mu);
    return shared_->refused_icons;
}

std::optional<HeadlessDriver::WindowState> HeadlessDriver::window(std::string_view label) const {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->windows.find(label);
    if (it == shared_->windows.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> HeadlessDriver::labels() const {
    std::lock_guard lock(shared_->mu);
    std::vector<std::string> out;
    for (const auto& [l, _] : shared_->windows) out.push_back(l);
    return out;
}

std::vector<HeadlessDriver::PageEvent> HeadlessDriver::events(std::string_view label) const {
    auto w = window(label);
    return w ? w->events : std::vector<PageEvent>{};
}

std::vector<std::string> HeadlessDriver::opened_externally() const {
    std::lock_guard lock(shared_->mu);
    return shared_->opened;
}

std::future<common::ojson> HeadlessDriver::invoke(std::string label, std::string command, common::ojson args) {
    auto promise = std::make_shared<std::promise<common::ojson>>();
    auto future = promise->get_future();
    auto shared = shared_;
    shared->post([shared, promise, label = std::move(label), command = std::move(command),
                   args = std::move(args)]() mutable {
        std::string url;
        {
            std::lock_guard lock(shared->mu);
            auto it = shared->windows.find(label);
            if (it != shared->windows.end()) url = it->second.url;
        }
        IpcResponder responder([promise](const common::ojson& envelope) { promise->set_value(envelope); }, command);
        if (!is_own_origin(url)) {
            common::log::warn(kLogTarget, "IPC call `{}` refused: the page is not the program's own", command);
            responder.error("IPC is not allowed from this page");
            return;
        }
        IpcRequest request{std::move(command), std::move(args), label, responder};
        if (shared->host.ipc) shared->host.ipc(std::move(request));
    });
    return future;
}

common::ojson HeadlessDriver::invoke_and_wait(std::string label, std::string command, common::ojson args,
                                              std::chrono::milliseconds limit) {
    auto f = invoke(std::move(label), std::move(command), std::move(args));
    if (f.wait_for(limit) != std::future_status::ready)
        return common::ojson{{"status", "error"}, {"error", "no answer in time"}};
    return f.get();
}

void HeadlessDriver::navigate(std::string label, std::string url, bool user_initiated) {
    auto shared = shared_;
    shared->post([shared, label = std::move(label), url = std::move(url), user_initiated] {
        switch (decide_navigation(url, user_initiated)) {
        case Navigation::Allow: {
            std::lock_guard lock(shared->mu);
            if (auto it = shared->windows.find(label); it != shared->windows.end()) it->second.url = url;
            break;
        }
        case Navigation::OpenExternally:
            {
                std::lock_guard lock(shared->mu);
                shared->opened.push_back(url);
            }
            if (shared->host.open_externally) shared->host.open_externally(url);
            break;
        case Navigation::Refuse: break;
        }
    });
}

void HeadlessDriver::request_close(std::string label) {
    auto shared = shared_;
    shared->post([shared, label = std::move(label)] {
        WindowEvent e;
        e.kind = WindowEvent::Kind::CloseRequested;
        if (shared->host.window_event) shared->host.window_event(label, e);
    });
}

void HeadlessDriver::minimize(std::string label) {
    auto shared = shared_;
    shared->post([shared, label = std::move(label)] {
        std::lock_guard lock(shared->mu);
        if (auto it = shared->windows.find(label); it != shared->windows.end()) {
            it->second.minimized = true;
            it->second.focused = false;
        }
    });
}

void HeadlessDriver::change_theme(Theme theme) {
    auto shared = shared_;
    shared->post([shared, theme] {
        std::vector<std::string> labels;
        {
            std::lock_guard lock(shared->mu);
            if (shared->theme == theme) return;
            shared->theme = theme;
            for (const auto& [l, _] : shared->windows) labels.push_back(l);
        }
        for (const auto& l : labels) {
            WindowEvent e;
            e.kind = WindowEvent::Kind::ThemeChanged;
            e.theme = theme;
            if (shared->host.window_event) shared->host.window_event(l, e);
        }
    });
}

void HeadlessDriver::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(shared_->mu);
    shared_->monitors = std::move(monitors);
}

void HeadlessDriver::set_cursor_position(LogicalPosition position) {
    std::lock_guard lock(shared_->mu);
    shared_->cursor = position;
}

void HeadlessDriver::set_notification_area(bool present) {
    std::lock_guard lock(shared_->mu);
    shared_->notification_area = present;
}

void HeadlessDriver::pump() { shared_->run_queued(); }

bool HeadlessDriver::running() const {
    std::lock_guard lock(shared_->mu);
    return shared_->running;
}

std::vector<HeadlessDriver::DialogShown> HeadlessDriver::dialogs() const {
    std::lock_guard lock(shared_->mu);
    return shared_->dialogs;
}

void HeadlessDriver::set_dialog_answers(bool ask, std::optional<std::filesystem::path> file) {
    std::lock_guard lock(shared_->mu);
    shared_->ask_answer = ask;
    shared_->file_answer = std::move(file);
}

// ---- back end ----------------------------------------------------------------------------------

HeadlessBackend::HeadlessBackend()
    : shared_(std::make_shared<HeadlessDriver::Shared>()),
      driver_(std::shared_ptr<HeadlessDriver>(new HeadlessDriver(shared_))) {}

HeadlessBackend::~HeadlessBackend() = default;

common::Status HeadlessBackend::init(const Context&, BackendHost host) {
    shared_->host = std::move(host);
    return {};
}

void HeadlessBackend::run(std::function<void()> on_ready) {
    {
        std::lock_guard lock(shared_->mu);
        shared_->running = true;
        shared_->quit = false;
    }
    if (on_ready) on_ready();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(shared_->mu);
            shared_->wake.wait(lock, [&] { return shared_->quit || !shared_->tasks.empty(); });
            if (shared_->quit) break;
            task = std::move(shared_->tasks.front());
            shared_->tasks.pop_front();
        }
        task();
    }
    std::lock_guard lock(shared_->mu);
    shared_->running = false;
}

void HeadlessBackend::quit() {
    {
        std::lock_guard lock(shared_->mu);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
}

void HeadlessBackend::post(std::function<void()> task) { shared_->post(std::move(task)); }

common::Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowConfig& config) {
    HeadlessDriver::WindowState state;
    state.config = config;
    state.url = page_url(config.url);
    state.visible = config.visible;
    state.focused = config.visible && config.focused && config.focusable;
    state.always_on_top = config.always_on_top;
    state.size = config.inner_size;
    state.min_size = config.min_inner_size;
    state.resizable = config.resizable;
    state.maximized = config.maximized;
    state.position = config.position.value_or(LogicalPosition{});
    {
        std::lock_guard lock(shared_->mu);
        state.handle = shared_->next_handle++;
        shared_->windows[config.label] = std::move(state);
    }
    return std::unique_ptr<NativeWindow>(std::make_unique<HeadlessWindow>(shared_, config.label));
}

common::Result<std::vector<Monitor>> HeadlessBackend::monitors() {
    std::lock_guard lock(shared_->mu);
    return shared_->monitors;
}

common::Result<LogicalPosition> HeadlessBackend::cursor_position() {
    std::lock_guard lock(shared_->mu);
    return shared_->cursor;
}

namespace {
std::string parent_label(NativeWindow* parent) {
    auto* ours = dynamic_cast<HeadlessWindow*>(parent);
    return ours ? ours->label() : std::string();
}
} // namespace

void HeadlessBackend::ask(NativeWindow* parent, const AskDialog& dialog, std::function<void(common::Result<bool>)> done) {
    bool answer = false;
    {
        std::lock_guard lock(shared_->mu);
        HeadlessDriver::DialogShown shown;
        shown.kind = "ask";
        shown.parent = parent_label(parent);
        shown.ask = dialog;
        shared_->dialogs.push_back(std::move(shown));
        answer = shared_->ask_answer;
    }
    // Answered on a later turn of the loop, as a user would.
    shared_->post([done = std::move(done), answer] { done(answer); });
}

void HeadlessBackend::pick_file(NativeWindow* parent, const std::string& title, const std::vector<FileDialogFilter>& filters,
                                PickFileDone done) {
    std::optional<std::filesystem::path> answer;
    {
        std::lock_guard lock(shared_->mu);
        HeadlessDriver::DialogShown shown;
        shown.kind = "open";
        shown.parent = parent_label(parent);
        shown.title = title;
        shown.filters = filters;
        shared_->dialogs.push_back(std::move(shown));
        answer = shared_->file_answer;
    }
    shared_->post([done = std::move(done), answer] { done(answer); });
}

common::Result<std::unique_ptr<NativeTray>> HeadlessBackend::create_tray(const TrayConfig& config) {
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->tray) return common::err("the tray icon exists already");
        HeadlessDriver::TrayState state;
        state.config = config;
        state.tooltip = config.tooltip;
        shared_->tray = std::move(state);
    }
    auto tray = std::make_unique<HeadlessTray>(shared_);
    if (auto r = tray->set_icon(config.icon); !r) return common::err(r.error());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

} // namespace corvane::shell
