#pragma once
// The running application: shared state by type, the main-thread dispatcher, windows by label,
// events to pages and native listeners, the IPC bridge, exit and restart. Built by AppBuilder.
#include "common/json_out.h"
#include "common/result.h"
#include "shell/context.h"
#include "shell/events.h"
#include "shell/ipc.h"
#include "shell/state.h"
#include "shell/tray.h"
#include "shell/window_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::shell {

class App;
class Backend;
class Plugin;
class Window;

enum class RunEvent { Ready, Exit };

using SetupFn = std::function<common::Status(App&)>;
using WindowEventFn = std::function<void(Window&, WindowEvent&)>;
// Handles one IPC call; false when no command has that name (the bridge then answers
// "Command {} not found"). The handler answers through request.responder, now or later.
using CommandHandler = std::function<bool(App&, IpcRequest&)>;
using RunEventFn = std::function<void(App&, RunEvent)>;
using ListenerId = std::uint64_t;

// How long a thread waits for the main thread's answer.
inline constexpr std::chrono::milliseconds kMainThreadWaitLimit{10000};

class App : public EventEmitter, public std::enable_shared_from_this<App> {
public:
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- shared state ----------------------------------------------------------------------
    // On the running application a second value of a registered type is dropped (false).
    template <class T>
    bool manage(std::shared_ptr<T> value) { return states_.manage<T>(std::move(value)); }
    template <class T>
    std::shared_ptr<T> try_state() const { return states_.try_get<T>(); }
    template <class T>
    std::shared_ptr<T> state() const { return states_.get<T>(); }

    // ---- main thread -----------------------------------------------------------------------
    // The main thread is the one that runs the event loop; before run() no thread is.
    bool on_main_thread() const;
    // Always queued for the loop.
    void post(std::function<void()> task);
    // At once when called on the main thread, else queued.
    void run_on_main(std::function<void()> task);
    // At once on the main thread; from other threads queued and awaited within `limit`.
    template <class R>
    common::Result<R> ask_main(std::function<R()> fn, std::chrono::milliseconds limit = kMainThreadWaitLimit);
    common::Status run_on_main_and_wait(std::function<void()> fn,
                                        std::chrono::milliseconds limit = kMainThreadWaitLimit);

    // ---- windows ---------------------------------------------------------------------------
    // Creates a window with its web view (from any thread; other threads wait for the main thread).
    // A label that is taken is an error.
    common::Result<std::shared_ptr<Window>> create_window(WindowConfig config);
    std::shared_ptr<Window> get_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    common::Result<std::vector<Monitor>> monitors();
    // The icon in the desktop's notification area (from any thread; other threads wait for the
    // main thread).
    common::Result<std::shared_ptr<Tray>> create_tray(TrayConfig config);
    common::Result<LogicalPosition> cursor_position();
    // The back end's file dialog; the calling thread (never the main thread) waits for the user's
    // decision.
    common::Result<std::optional<std::filesystem::path>> pick_file(const std::string& title,
                                                                  const std::vector<FileDialogFilter>& filters);
    // Dialogs modal over the window with this label (over no window when it does not exist); they
    // return at once and `done` runs once, on the main thread, with the user's decision.
    void ask(std::string_view parent_label, AskDialog dialog, std::function<void(common::Result<bool>)> done);
    void pick_file(std::string_view parent_label, std::string title, std::vector<FileDialogFilter> filters,
                   std::function<void(common::Result<std::optional<std::filesystem::path>>)> done);

    // The back end's dialog that says why the program has to end; returns once the user closed it.
    // Shown only when called on the main thread (nothing else would wait for it).
    void show_fatal_error(const std::string& title, const std::string& message);

    // The folder whose recordings pages may play through the asset scheme (shell/asset_scheme.h).
    void set_asset_folder(std::filesystem::path folder);

    // ---- events ----------------------------------------------------------------------------
    // To every window's page and every native listener of the name (listeners run on the
    // emitting thread).
    void emit(std::string_view event, const common::ojson& payload) override;
    // To the page of the window with this label only.
    void emit_to(std::string_view label, std::string_view event, const common::ojson& payload) override;
    // Events already in JSON, in order, to the page of one window (no native listener hears them);
    // on the main thread they go at once, in one script run.
    void emit_all_to(std::string_view label, std::string_view event, std::vector<std::string> payloads_json);
    ListenerId listen(std::string event, std::function<void(const common::ojson&)> handler);
    void unlisten(ListenerId id);

    // ---- links -------------------------------------------------------------------------------
    // Opens a link with the user's own program (browser, mail); set by the opener plugin.
    void set_url_opener(std::function<common::Status(const std::string&)> opener);
    common::Status open_url(const std::string& url);

    // ---- process -----------------------------------------------------------------------------
    // Ends the event loop; the process then exits with the code (from any thread).
    void exit(int code);
    // Like exit(0), then the executable is started again.
    void restart();
    bool restart_requested() const { return restart_requested_.load(); }
    // The loop was asked to end: tasks posted from now on may never run.
    bool exiting() const { return exiting_.load(); }

    const Context& context() const { return context_; }
    // The process's argument list, the program path first.
    const std::vector<std::string>& args() const { return args_; }
    std::string_view backend_name() const;

    // Runs the event loop on the calling thread (which becomes the main thread); the set-up step
    // runs when the loop is ready. Returns the exit code when the loop has ended.
    int run();

private:
    friend class AppBuilder;
    friend class Window;
    App(Context context, std::unique_ptr<Backend> backend, std::vector<std::string> args);
    // Checks the access authority first: a refused shell command never runs.
    void handle_ipc(IpcRequest request);
    bool handle_plugin_command(IpcRequest& request);
    void handle_window_event(const std::string& label, WindowEvent& event);
    void remove_window(const std::string& label);
    void notify_listeners(std::string_view event, const common::ojson& payload);

    Context context_;
    std::unique_ptr<Backend> backend_;
    std::vector<std::string> args_;
    StateRegistry states_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupFn setup_;
    WindowEventFn window_event_handler_;
    CommandHandler command_handler_;
    RunEventFn run_event_handler_;

    std::atomic<std::thread::id> main_thread_;
    mutable std::mutex windows_mu_;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
    mutable std::mutex listeners_mu_;
    std::map<ListenerId, std::pair<std::string, std::function<void(const common::ojson&)>>> listeners_;
    ListenerId next_listener_ = 1;
    std::mutex opener_mu_;
    std::function<common::Status(const std::string&)> url_opener_;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> exiting_{false};
    std::atomic<bool> restart_requested_{false};
};

template <class R>
common::Result<R> App::ask_main(std::function<R()> fn, std::chrono::milliseconds limit) {
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (future.wait_for(limit) != std::future_status::ready)
        return common::err("Timed out waiting for the main thread");
    return future.get();
}

} // namespace corvane::shell
