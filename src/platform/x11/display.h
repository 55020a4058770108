#pragma once
// The program's X connection for input work, owned by the thread "corvane-x11": every Xlib call on
// it runs there. Other threads hand the thread a job and wait for its answer at most two seconds
// (then the error "X display did not answer within 2s").
//
//   auto display = X11Display::open();                    // or program_display() (session.h)
//   if (!display) return common::err(display.error());
//   common::Result<Window> focus = (*display)->run([](Display* d) {
//       Window w = 0; int revert = 0;
//       XGetInputFocus(d, &w, &revert);
//       return w;
//   });
//   (*display)->post([](Display* d) { XBell(d, 0); });   // without waiting
//   (*display)->post_after(std::chrono::seconds(2), [](Display* d) { XBell(d, 0); });
//   auto handler = (*display)->add_event_handler([](Display* d, XEvent& e) { ... });
//
// - A job called from the display thread itself runs at once. A job that returns a Result<T>
//   answers Result<T> (flattened); a void job answers Status.
// - Jobs capture what they use by value: a job that did not answer in time may still run later.
//   Keep jobs short: while one runs, key grabs wait (the keyboard may be frozen meanwhile).
// - X errors: wrap the calls in an ErrorTrap (connection.h); untrapped errors are logged.
// - keymap() (display thread only) is this connection's mapping, reloaded when the mapping changes
//   and told the active keyboard group when it changes, before the event handlers see that event.
// - Event handlers run on the display thread for every event of this connection.
// - XTest (libXtst is linked) works in jobs like any other call on this connection.
#include "common/clock.h"
#include "common/result.h"
#include "platform/x11/keymap.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace corvane::platform::x11 {

class ConnectionWaiter;

struct DisplayOptions {
    std::string name;                       // empty: the DISPLAY environment variable
    std::shared_ptr<common::Clock> clock{}; // the real clock when null
    std::chrono::milliseconds answer_limit{2000};
    std::string thread_name = "corvane-x11";
};

inline constexpr std::string_view kDisplayNoAnswer = "X display did not answer within 2s";

class X11Display : public std::enable_shared_from_this<X11Display> {
public:
    // Connects and starts the display thread. Error: "Failed to open X display '{}'".
    static common::Result<std::shared_ptr<X11Display>> open(DisplayOptions options = {});
    // Stops the thread (queued jobs are dropped unanswered, those posted for later run) and disconnects.
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // Runs job(display) on the display thread and waits for its answer.
    template <class F>
    auto run(F&& job);
    // Runs job(display) on the display thread and waits for it as run() does; where run() skips a
    // job the thread has not begun when the caller stops waiting, this one still runs it then (work
    // that must be done, such as letting go of grabs).
    common::Status run_to_the_end(std::function<void(Display*)> job);
    // Queues job(display) for the display thread without waiting.
    void post(std::function<void(Display*)> job);
    // Queues job(display) for the display thread once `delay` has passed on the display's clock,
    // without waiting. A job whose time has not come when the display closes runs then, early:
    // such a job is work that must be done (giving back what was lent to the server).
    void post_after(common::Clock::Duration delay, std::function<void(Display*)> job);
    bool on_display_thread() const;

    using EventHandler = std::function<void(Display*, XEvent&)>;
    using HandlerId = std::uint64_t;
    HandlerId add_event_handler(EventHandler handler);
    // Once this returns the handler no longer runs (unless it is running this call itself).
    void remove_event_handler(HandlerId id);

    // Display thread only.
    const Keymap& keymap() const { return keymap_; }
    // Counts the reloads of keymap() and the changes of its group (display thread only).
    std::uint64_t keymap_generation() const { return keymap_generation_; }
    // The connection's display name as given to open ("" for the default).
    const std::string& name() const { return options_.name; }

    struct Job;

private:
    explicit X11Display(DisplayOptions options, Display* display);
    // skippable: a job the caller stopped waiting for is left out if it has not begun.
    common::Status call(std::function<void(Display*)> body, bool skippable = true);
    void enqueue(std::shared_ptr<Job> job);
    void loop();
    void run_jobs();
    // Runs the jobs posted for later whose time has come (all of them with `all`); when others
    // wait, how long until the first of them is due.
    std::optional<common::Clock::Duration> run_timed_jobs(bool all);
    void handle_events();
    void wake();

    DisplayOptions options_;
    Display* display_ = nullptr;
    std::unique_ptr<ConnectionWaiter> waiter_;
    Keymap keymap_; // display thread only
    int xkb_event_base_ = -1;
    std::uint64_t keymap_generation_ = 0;
    std::thread thread_;
    std::thread::id thread_id_;

    struct Shared;
    std::unique_ptr<Shared> shared_;
};

template <class F>
auto X11Display::run(F&& job) {
    using R = std::invoke_result_t<F&, Display*>;
    if constexpr (std::is_void_v<R>) {
        return call([job = std::forward<F>(job)](Display* d) mutable { job(d); });
    } else {
        using Answer = std::conditional_t<requires { typename R::error_type; }, R, common::Result<R>>;
        auto slot = std::make_shared<std::optional<Answer>>();
        auto st = call([job = std::forward<F>(job), slot](Display* d) mutable { slot->emplace(job(d)); });
        if (!st) return Answer(std::unexpected(st.error()));
        return std::move(**slot);
    }
}

} // namespace corvane::platform::x11
