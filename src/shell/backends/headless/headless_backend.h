#pragma once
// The headless back end: windows and web views are plain objects, the event loop is a task queue.
// Tests drive it through HeadlessDriver: they call commands as a page would, read the events each
// page received, close windows as a user would, and inspect window state.
#include "shell/backend.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

class HeadlessDriver {
public:
    struct PageEvent {
        std::string event;
        common::ojson payload;
    };
    struct WindowState {
        WindowConfig config;
        std::string url;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        bool always_on_top = false;
        bool resizable = true;
        bool maximized = false;
        int drags = 0;  // moves the page started with the pointer
        LogicalSize size;
        std::optional<LogicalSize> min_size;
        LogicalPosition position;
        std::uint64_t handle = 0; // the window's fake desktop id
        int raises = 0;           // raise() calls so far
        std::optional<DrawnArea> drawn_area; // where the page said it draws (a headless screen cuts nothing)
        std::vector<PageEvent> events;
    };
    struct TrayState {
        TrayConfig config;
        std::filesystem::path icon;
        TrayMenu menu;
        std::size_t menus_set = 0; // the menus the icon was given
        std::string tooltip;
        bool visible = true;
    };

    // A snapshot of a window that exists (destroyed windows are gone).
    std::optional<WindowState> window(std::string_view label) const;
    std::vector<std::string> labels() const;
    std::vector<PageEvent> events(std::string_view label) const;
    // The notification-area icon, once created.
    std::optional<TrayState> tray() const;
    // Icon files that set_icon refused (missing or not a PNG image), in order.
    std::vector<std::filesystem::path> refused_icons() const;
    // Links handed to the user's own programs by the navigation policy.
    std::vector<std::string> opened_externally() const;

    // Dialogs shown so far, in order, and what the next ones answer (the question: no, the file
    // dialog: cancelled, until set).
    struct DialogShown {
        std::string kind;   // "ask" or "open"
        std::string parent; // the label of the window it was modal over; "" for none
        AskDialog ask;      // "ask"
        std::string title;  // "open"
        std::vector<FileDialogFilter> filters;
    };
    std::vector<DialogShown> dialogs() const;
    void set_dialog_answers(bool ask, std::optional<std::filesystem::path> file);

    // As the window's page: calls a command; the future gives the envelope the page receives.
    // Calls from a page of another origin never reach the command handler.
    std::future<common::ojson> invoke(std::string label, std::string command, common::ojson args);
    // Waits for the answer within a limit (the loop must be running or be pumped by another thread).
    common::ojson invoke_and_wait(std::string label, std::string command, common::ojson args,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // As the page: follows a link or sets its location.
    void navigate(std::string label, std::string url, bool user_initiated);
    // As the user: closes the window, minimises it, switches the desktop theme.
    void request_close(std::string label);
    void minimize(std::string label);
    void change_theme(Theme theme);

    void set_monitors(std::vector<Monitor> monitors);
    void set_cursor_position(LogicalPosition position);
    // Whether the desktop has a notification area that shows the tray icon (it has, until set).
    void set_notification_area(bool present);

    // Runs the queued tasks on the calling thread (for tests that do not start the loop).
    void pump();
    bool running() const;

private:
    friend class HeadlessBackend;
    friend class HeadlessWindow;
    friend class HeadlessTray;
    struct Shared;
    explicit HeadlessDriver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

class HeadlessBackend final : public Backend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;
    std::shared_ptr<HeadlessDriver> driver() const { return driver_; }

    std::string_view name() const override { return "headless"; }
    common::Status init(const Context& context, BackendHost host) override;
    void run(std::function<void()> on_ready) override;
    void quit() override;
    void post(std::function<void()> task) override;
    common::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) override;
    common::Result<std::vector<Monitor>> monitors() override;
    common::Result<LogicalPosition> cursor_position() override;
    common::Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config) override;
    void ask(NativeWindow* parent, const AskDialog& dialog, std::function<void(common::Result<bool>)> done) override;
    void pick_file(NativeWindow* parent, const std::string& title, const std::vector<FileDialogFilter>& filters,
                   PickFileDone done) override;

private:
    std::shared_ptr<HeadlessDriver::Shared> shared_;
    std::shared_ptr<HeadlessDriver> driver_;
};

} // namespace corvane::shell
