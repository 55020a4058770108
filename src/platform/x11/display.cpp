#include "platform/x11/display.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "platform/x11/connection.h"

#include <X11/Xlib.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <atomic>
#include <deque>
#include <map>
#include <vector>

namespace corvane::platform::x11 {
namespace {
constexpr std::string_view kClosed = "X display is closed";

// Runs a job's body; a failure is logged, and the thread goes on.
void run_caught(const std::function<void(Display*)>& body, Display* display) {
    try {
        body(display);
    } catch (const std::exception& e) {
        common::log::error(kLogTarget, "X display job failed: {}", e.what());
    } catch (...) {
        common::log::error(kLogTarget, "X display job failed");
    }
}
} // namespace

struct X11Display::Job {
    std::function<void(Display*)> body;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;      // the body ran
    bool dropped = false;   // the body will not run (the display closed)
    bool abandoned = false; // the caller stopped waiting: skip the body if it has not started
};

struct X11Display::Shared {
    std::mutex mu;
    std::deque<std::shared_ptr<Job>> jobs;
    std::multimap<common::Clock::Instant, std::function<void(Display*)>> timed; // posted for later, by when they are due
    bool stopping = false;
    std::map<HandlerId, std::shared_ptr<EventHandler>> handlers;
    HandlerId next_handler = 1;
    std::atomic<std::thread::id> thread_id{};
};

common::Result<std::shared_ptr<X11Display>> X11Display::open(DisplayOptions options) {
    auto display = open_connection(options.name);
    if (!display) return common::err(display.error());
    if (!options.clock) options.clock = common::real_clock();
    std::shared_ptr<X11Display> self(new X11Display(std::move(options), *display));
    if (!self->waiter_->valid()) return common::err("Failed to open X display: no wake-up descriptor");
    self->thread_ = common::spawn_named(self->options_.thread_name, kLogTarget, [raw = self.get()] { raw->loop(); });
    return self;
}

X11Display::X11Display(DisplayOptions options, Display* display)
    : options_(std::move(options)), display_(display), shared_(std::make_unique<Shared>()) {
    waiter_ = std::make_unique<ConnectionWaiter>(display_);
    xkb_event_base_ = watch_mapping_changes(display_);
    keymap_ = Keymap::load(display_);
}

X11Display::~X11Display() {
    {
        std::lock_guard lock(shared_->mu);
        shared_->stopping = true;
    }
    wake();
    if (thread_.joinable()) {
        if (on_display_thread()) {
            // Dropped by one of its own jobs: the thread cannot wait for itself.
            common::log::error(kLogTarget, "X display released on its own thread; connection left open");
            thread_.detach();
            return;
        }
        thread_.join();
    }
    waiter_.reset();
    close_connection(display_);
}

bool X11Display::on_display_thread() const { return shared_->thread_id.load() == std::this_thread::get_id(); }

void X11Display::wake() { waiter_->wake(); }

void X11Display::enqueue(std::shared_ptr<Job> job) {
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->stopping) {
            std::lock_guard jl(job->mu);
            job->dropped = true;
            return;
        }
        shared_->jobs.push_back(std::move(job));
    }
    wake();
}

common::Status X11Display::call(std::function<void(Display*)> body, bool skippable) {
    if (on_display_thread()) {
        body(display_);
        return {};
    }
    auto job = std::make_shared<Job>();
    job->body = std::move(body);
    enqueue(job);
    std::unique_lock lock(job->mu);
    options_.clock->wait_for(job->cv, lock, options_.answer_limit, [&] { return job->done || job->dropped; });
    if (job->done) return {};
    if (job->dropped) return common::err(std::string(kClosed));
    job->abandoned = skippable;
    return common::err(std::string(kDisplayNoAnswer));
}

common::Status X11Display::run_to_the_end(std::function<void(Display*)> job) { return call(std::move(job), false); }

void X11Display::post(std::function<void(Display*)> body) {
    auto job = std::make_shared<Job>();
    job->body = std::move(body);
    enqueue(std::move(job));
}

void X11Display::post_after(common::Clock::Duration delay, std::function<void(Display*)> body) {
    {
        std::lock_guard lock(shared_->mu);
        shared_->timed.emplace(options_.clock->now() + delay, std::move(body));
    }
    wake();
}

X11Display::HandlerId X11Display::add_event_handler(EventHandler handler) {
    std::lock_guard lock(shared_->mu);
    const HandlerId id = shared_->next_handler++;
    shared_->handlers.emplace(id, std::make_shared<EventHandler>(std::move(handler)));
    return id;
}

void X11Display::remove_event_handler(HandlerId id) {
    {
        std::lock_guard lock(shared_->mu);
        shared_->handlers.erase(id);
    }
    // Handlers run between jobs: once an empty job has run, no call of the removed one is in flight.
    if (!on_display_thread()) (void)call([](Display*) {});
}

void X11Display::run_jobs() {
    std::deque<std::shared_ptr<Job>> batch;
    {
        std::lock_guard lock(shared_->mu);
        batch.swap(shared_->jobs);
    }
    for (auto& job : batch) {
        {
            std::lock_guard lock(job->mu);
            if (job->abandoned) continue;
        }
        run_caught(job->body, display_);
        {
            std::lock_guard lock(job->mu);
            job->done = true;
        }
        job->cv.notify_all();
    }
}

std::optional<common::Clock::Duration> X11Display::run_timed_jobs(bool all) {
    std::vector<std::function<void(Display*)>> due;
    {
        std::lock_guard lock(shared_->mu);
        auto& timed = shared_->timed;
        const auto end = all ? timed.end() : timed.upper_bound(options_.clock->now());
        for (auto it = timed.begin(); it != end; ++it) due.push_back(std::move(it->second));
        timed.erase(timed.begin(), end);
    }
    for (const auto& body : due) run_caught(body, display_);
    std::lock_guard lock(shared_->mu);
    if (shared_->timed.empty()) return std::nullopt;
    return shared_->timed.begin()->first - options_.clock->now();
}

void X11Display::handle_events() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (is_mapping_change(event, xkb_event_base_)) {
            keymap_ = Keymap::load(display_);
            ++keymap_generation_;
        } else if (auto group = group_change(event, xkb_event_base_); group && keymap_.set_group(*group)) {
            ++keymap_generation_;
        }
        std::vector<std::shared_ptr<EventHandler>> handlers;
        {
            std::lock_guard lock(shared_->mu);
            for (auto& [id, h] : shared_->handlers) handlers.push_back(h);
        }
        for (auto& h : handlers) {
            try {
                (*h)(display_, event);
            } catch (const std::exception& e) {
                common::log::error(kLogTarget, "X event handler failed: {}", e.what());
            }
        }
    }
}

void X11Display::loop() {
    shared_->thread_id.store(std::this_thread::get_id());
    while (true) {
        run_jobs();
        {
            std::lock_guard lock(shared_->mu);
            if (shared_->stopping) break;
        }
        const auto next_due = run_timed_jobs(false);
        handle_events();
        XFlush(display_);
        if (XEventsQueued(display_, QueuedAlready) > 0) continue;
        {
            std::lock_guard lock(shared_->mu);
            if (!shared_->jobs.empty() || shared_->stopping) continue;
        }
        if (!waiter_->wait(next_due)) break;
    }
    // Queued jobs will not run: their callers learn it at once.
    std::deque<std::shared_ptr<Job>> left;
    {
        std::lock_guard lock(shared_->mu);
        shared_->stopping = true;
        left.swap(shared_->jobs);
    }
    for (auto& job : left) {
        {
            std::lock_guard lock(job->mu);
            job->dropped = true;
        }
        job->cv.notify_all();
    }
    // Those posted for later are work that must be done: they run now, while the connection is open.
    (void)run_timed_jobs(true);
}

} // namespace corvane::platform::x11
