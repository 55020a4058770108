#pragma once
// What a back end of the shell provides: an event loop on the main thread, native windows with a
// web view each, and the way pages reach the native side. Every call except post() is made on the
// main thread.
#include "common/result.h"
#include "shell/context.h"
#include "shell/ipc.h"
#include "shell/tray.h"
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

// One window with its web view.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual common::Status show() = 0;
    virtual common::Status hide() = 0;
    virtual common::Status unminimize() = 0;
    virtual common::Status set_focus() = 0;
    virtual common::Status set_size(LogicalSize size) = 0;
    virtual common::Status set_position(LogicalPosition position) = 0;
    virtual common::Status set_always_on_top(bool on) = 0;
    // Puts the window above the others (keeping it above them when it is always on top) without
    // giving it the keyboard focus.
    virtual common::Status raise() = 0;
    // None: no minimum.
    virtual common::Status set_min_size(std::optional<LogicalSize> size) = 0;
    virtual common::Status set_resizable(bool resizable) = 0;
    virtual common::Status minimize() = 0;
    virtual common::Status toggle_maximize() = 0;
    // Lets the user move the window with the pointer button that is held down now.
    virtual common::Status start_dragging() = 0;
    virtual common::Result<bool> is_maximized() = 0;
    virtual common::Result<bool> is_visible() = 0;
    virtual common::Result<bool> is_minimized() = 0;
    virtual common::Result<bool> is_focused() = 0;
    virtual common::Result<LogicalSize> inner_size() = 0;
    virtual common::Result<LogicalPosition> outer_position() = 0;
    virtual common::Result<double> scale_factor() = 0;
    // The desktop's id of the window (an X11 window id).
    virtual common::Result<std::uint64_t> native_handle() = 0;
    // Where the page of a transparent window draws (none: all of it). A screen without a
    // compositor shows a transparent pixel as black: there the window is cut to that area, for the
    // eye and for the pointer, and the windows under the rest of it show through; with a
    // compositor it stays whole. Answers whether the window is cut now.
    virtual common::Result<bool> set_drawn_area(std::optional<DrawnArea> area) {
        (void)area;
        return false;
    }
    // Writes what the web view shows now as a PNG file and calls `done` on the main thread; for
    // tests and benchmarks that check what a page drew.
    virtual void snapshot_png(const std::filesystem::path& path, std::function<void(common::Status)> done) {
        (void)path;
        done(common::err("this back end takes no snapshots"));
    }
    // Hands an event to the page (its listeners of that name).
    virtual void deliver_event(std::string_view event, const std::string& payload_json) = 0;
    // Hands several events of one name to the page, in order (one script run where the back end
    // runs scripts).
    virtual void deliver_events(std::string_view event, const std::vector<std::string>& payloads_json) {
        for (const auto& p : payloads_json) deliver_event(event, p);
    }
    // Closes the window for good.
    virtual void destroy() = 0;
};

// What the back end calls back into; set by the application before init().
struct BackendHost {
    std::function<void(const std::string& label, WindowEvent& event)> window_event;
    std::function<void(IpcRequest request)> ipc;
    // A link the pages may not navigate to but the user's browser or mail program opens.
    std::function<void(const std::string& url)> open_externally;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string_view name() const = 0;
    // Connects to the desktop; an error stops the build of the application.
    virtual common::Status init(const Context& context, BackendHost host) = 0;
    // Runs the loop on the calling thread (the main thread) until quit(); on_ready runs once,
    // from inside the loop, when it has started.
    virtual void run(std::function<void()> on_ready) = 0;
    virtual void quit() = 0;
    // Queues a task for the loop; callable from any thread, also before run().
    virtual void post(std::function<void()> task) = 0;
    virtual common::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) = 0;
    virtual common::Result<std::vector<Monitor>> monitors() = 0;
    virtual common::Result<LogicalPosition> cursor_position() = 0;
    // Dialogs are modal over `parent` (none: over no window) and return at once; `done` runs once,
    // later, on the main thread, with the user's decision. Back ends without dialogs refuse.
    // The question: true for the OK choice, false for the other one or a dismissed dialog.
    virtual void ask(NativeWindow* parent, const AskDialog& dialog, std::function<void(common::Result<bool>)> done) {
        (void)parent;
        (void)dialog;
        done(common::err("this desktop offers no message dialog"));
    }
    // A message dialog that says why the program has to end, over no window; returns once the user
    // closed it. Called on the main thread only, also before init (a back end with a display opens
    // it for the dialog). Back ends without dialogs show nothing.
    virtual void show_fatal_error(const std::string& title, const std::string& message) {
        (void)title;
        (void)message;
    }
    // The desktop's pick-one-file dialog: the chosen local file, or none when cancelled.
    using PickFileDone = std::function<void(common::Result<std::optional<std::filesystem::path>>)>;
    virtual void pick_file(NativeWindow* parent, const std::string& title, const std::vector<FileDialogFilter>& filters,
                           PickFileDone done) {
        (void)parent;
        (void)title;
        (void)filters;
        done(common::err("this desktop offers no file dialog"));
    }
    // The folder whose recordings the asset scheme serves to every web view (none: nothing).
    virtual void set_asset_folder(std::optional<std::filesystem::path> folder) { (void)folder; }
    // The application's icon in the desktop's notification area.
    virtual common::Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config) {
        (void)config;
        return common::err("this desktop offers no notification area");
    }
};

} // namespace corvane::shell
