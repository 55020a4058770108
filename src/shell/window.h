#pragma once
// A window of the application, reached by its label from any thread. Requests (show, hide, ...) run
// at once on the main thread and are posted, without waiting, from other threads; queries (is the
// window visible, its size, ...) wait for the main thread's answer, within a time limit.
#include "common/json_out.h"
#include "common/result.h"
#include "shell/window_types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

class App;
class NativeWindow;

class Window : public std::enable_shared_from_this<Window> {
public:
    Window(std::weak_ptr<App> app, std::string label, std::unique_ptr<NativeWindow> native);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    // The application the window belongs to (null once it is gone).
    std::shared_ptr<App> app() const { return app_.lock(); }

    common::Status show();
    common::Status hide();
    common::Status unminimize();
    common::Status set_focus();
    common::Status set_size(LogicalSize size);
    common::Status set_position(LogicalPosition position);
    common::Status set_always_on_top(bool on);
    // Above the other windows, without taking the keyboard focus.
    common::Status raise();
    common::Status set_min_size(std::optional<LogicalSize> size);
    common::Status set_resizable(bool resizable);
    common::Status minimize();
    common::Status toggle_maximize();
    common::Status start_dragging();
    // Closes the window for good (a close request from the user goes to the window-event handler).
    common::Status destroy();

    common::Result<bool> is_visible();
    common::Result<bool> is_minimized();
    common::Result<bool> is_maximized();
    common::Result<bool> is_focused();
    common::Result<LogicalSize> inner_size();
    common::Result<LogicalPosition> outer_position();
    common::Result<double> scale_factor();
    // The desktop's id of the window (an X11 window id).
    common::Result<std::uint64_t> native_handle();
    // Where the page draws (NativeWindow::set_drawn_area); whether the window is cut to it.
    common::Result<bool> set_drawn_area(std::optional<DrawnArea> area);

    // Writes what the page shows now as a PNG file; `done` runs on the main thread (tests and
    // benchmarks).
    void snapshot_png(std::filesystem::path path, std::function<void(common::Status)> done);

    // Sends an event to this window's page only.
    void emit(std::string_view event, const common::ojson& payload);

private:
    friend class App;
    template <class F>
    common::Status request(F&& f);
    template <class R, class F>
    common::Result<R> query(F&& f);
    void deliver(std::string_view event, const std::string& payload_json); // main thread
    void deliver_all(std::string_view event, const std::vector<std::string>& payloads_json); // main thread

    std::weak_ptr<App> app_;
    std::string label_;
    std::unique_ptr<NativeWindow> native_; // touched on the main thread only
};

} // namespace corvane::shell
