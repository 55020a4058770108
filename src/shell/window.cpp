#include "shell/window.h"

#include "shell/app.h"
#include "shell/backend.h"

namespace corvane::shell {
namespace {
constexpr std::string_view kGone = "the window no longer exists";
} // namespace

Window::Window(std::weak_ptr<App> app, std::string label, std::unique_ptr<NativeWindow> native)
    : app_(std::move(app)), label_(std::move(label)), native_(std::move(native)) {}

Window::~Window() = default;

template <class F>
common::Status Window::request(F&& f) {
    auto app = app_.lock();
    if (!app) return common::err(std::string(kGone));
    if (app->on_main_thread()) {
        if (!native_) return common::err(std::string(kGone));
        return f(*native_);
    }
    app->post([self = shared_from_this(), f = std::forward<F>(f)]() mutable {
        if (self->native_) (void)f(*self->native_);
    });
    return {};
}

template <class R, class F>
common::Result<R> Window::query(F&& f) {
    auto app = app_.lock();
    if (!app) return common::err(std::string(kGone));
    auto self = shared_from_this();
    auto r = app->ask_main<common::Result<R>>([self, f = std::forward<F>(f)]() mutable -> common::Result<R> {
        if (!self->native_) return common::err(std::string(kGone));
        return f(*self->native_);
    });
    if (!r) return common::err(r.error());
    return std::move(*r);
}

common::Status Window::show() { return request([](NativeWindow& n) { return n.show(); }); }
common::Status Window::hide() { return request([](NativeWindow& n) { return n.hide(); }); }
common::Status Window::unminimize() { return request([](NativeWindow& n) { return n.unminimize(); }); }
common::Status Window::set_focus() { return request([](NativeWindow& n) { return n.set_focus(); }); }
common::Status Window::set_size(LogicalSize size) {
    return request([size](NativeWindow& n) { return n.set_size(size); });
}
common::Status Window::set_position(LogicalPosition position) {
    return request([position](NativeWindow& n) { return n.set_position(position); });
}
common::Status Window::set_always_on_top(bool on) {
    return request([on](NativeWindow& n) { return n.set_always_on_top(on); });
}
common::Status Window::set_min_size(std::optional<LogicalSize> size) {
    return request([size](NativeWindow& n) { return n.set_min_size(size); });
}
common::Status Window::set_resizable(bool resizable) {
    return request([resizable](NativeWindow& n) { return n.set_resizable(resizable); });
}
common::Status Window::minimize() { return request([](NativeWindow& n) { return n.minimize(); }); }
common::Status Window::toggle_maximize() { return request([](NativeWindow& n) { return n.toggle_maximize(); }); }
common::Status Window::start_dragging() { return request([](NativeWindow& n) { return n.start_dragging(); }); }

common::Status Window::raise() { return request([](NativeWindow& n) { return n.raise(); }); }

common::Status Window::destroy() {
    auto app = app_.lock();
    if (!app) return common::err(std::string(kGone));
    auto self = shared_from_this();
    app->run_on_main([self, app] {
        if (self->native_) {
            self->native_->destroy();
            self->native_.reset();
        }
        app->remove_window(self->label_);
    });
    return {};
}

common::Result<bool> Window::is_visible() { return query<bool>([](NativeWindow& n) { return n.is_visible(); }); }
common::Result<bool> Window::is_minimized() { return query<bool>([](NativeWindow& n) { return n.is_minimized(); }); }
common::Result<bool> Window::is_maximized() { return query<bool>([](NativeWindow& n) { return n.is_maximized(); }); }
common::Result<bool> Window::is_focused() { return query<bool>([](NativeWindow& n) { return n.is_focused(); }); }
common::Result<LogicalSize> Window::inner_size() {
    return query<LogicalSize>([](NativeWindow& n) { return n.inner_size(); });
}
common::Result<LogicalPosition> Window::outer_position() {
    return query<LogicalPosition>([](NativeWindow& n) { return n.outer_position(); });
}
common::Result<double> Window::scale_factor() { return query<double>([](NativeWindow& n) { return n.scale_factor(); }); }
common::Result<bool> Window::set_drawn_area(std::optional<DrawnArea> area) {
    return query<bool>([area](NativeWindow& n) { return n.set_drawn_area(area); });
}
common::Result<std::uint64_t> Window::native_handle() {
    return query<std::uint64_t>([](NativeWindow& n) { return n.native_handle(); });
}

void Window::snapshot_png(std::filesystem::path path, std::function<void(common::Status)> done) {
    auto app = app_.lock();
    if (!app) return done(common::err(std::string(kGone)));
    app->post([self = shared_from_this(), path = std::move(path), done = std::move(done)]() mutable {
        if (!self->native_) return done(common::err(std::string(kGone)));
        self->native_->snapshot_png(path, std::move(done));
    });
}

void Window::emit(std::string_view event, const common::ojson& payload) {
    if (auto app = app_.lock()) app->emit_to(label_, event, payload);
}

void Window::deliver(std::string_view event, const std::string& payload_json) {
    if (native_) native_->deliver_event(event, payload_json);
}

void Window::deliver_all(std::string_view event, const std::vector<std::string>& payloads_json) {
    if (native_ && !payloads_json.empty()) native_->deliver_events(event, payloads_json);
}

} // namespace corvane::shell
