#include "shell/tray.h"

#include "shell/app.h"

namespace corvane::shell {

Tray::Tray(std::weak_ptr<App> app, std::unique_ptr<NativeTray> native) : app_(std::move(app)), native_(std::move(native)) {}

Tray::~Tray() = default;

template <class F>
void Tray::change(F f, Done done) {
    auto app = app_.lock();
    if (!app) return;
    auto run = [self = shared_from_this(), f = std::move(f), done = std::move(done)]() mutable {
        common::Status status = self->native_ ? f(*self->native_) : common::err("the tray icon no longer exists");
        if (done) done(status);
    };
    app->run_on_main(std::move(run));
}

void Tray::set_icon(std::filesystem::path png, Done done) {
    change([png = std::move(png)](NativeTray& n) { return n.set_icon(png); }, std::move(done));
}

void Tray::set_menu(TrayMenu menu, Done done) {
    // Building the desktop's menu (GTK's widgets, the indicator's export over D-Bus) takes the main
    // thread milliseconds; the menu it shows already is not built again.
    change(
        [this, menu = std::move(menu)](NativeTray& n) -> common::Status {
            if (shown_menu_ == menu) return {};
            auto set = n.set_menu(menu);
            if (set) shown_menu_ = menu;
            else shown_menu_.reset();
            return set;
        },
        std::move(done));
}

void Tray::set_tooltip(std::string text, Done done) {
    change([text = std::move(text)](NativeTray& n) { return n.set_tooltip(text); }, std::move(done));
}

void Tray::set_visible(bool visible, Done done) {
    change([visible](NativeTray& n) { return n.set_visible(visible); }, std::move(done));
}

common::Result<bool> Tray::shown_on_desktop() {
    auto app = app_.lock();
    if (!app) return common::err("the application is gone");
    auto self = shared_from_this();
    return app->ask_main<bool>([self] { return self->native_ && self->native_->shown_on_desktop(); });
}

common::Result<TrayMenu> Tray::rendered_menu() {
    auto app = app_.lock();
    if (!app) return common::err("the application is gone");
    auto self = shared_from_this();
    return app->ask_main<TrayMenu>([self] { return self->native_ ? self->native_->rendered_menu() : TrayMenu{}; });
}

common::Result<bool> Tray::activate(std::string id) {
    auto app = app_.lock();
    if (!app) return common::err("the application is gone");
    auto self = shared_from_this();
    return app->ask_main<bool>([self, id = std::move(id)] { return self->native_ && self->native_->activate(id); });
}

} // namespace corvane::shell
