#include "shell/app_clock.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "shell/app.h"

#include <thread>

namespace corvane {

std::shared_ptr<common::Clock> app_clock(shell::App& app) {
    if (auto clock = app.try_state<common::Clock>()) return clock;
    return common::real_clock();
}

void run_after(shell::App& app, std::chrono::milliseconds delay, std::function<void(shell::App&)> fn) {
    auto clock = app_clock(app);
    std::weak_ptr<shell::App> weak = app.weak_from_this();
    try {
        common::spawn_named("corvane-delayed", kLogTarget, [clock, weak, delay, fn = std::move(fn)] {
            clock->sleep_for(delay);
            auto app = weak.lock();
            if (!app) return;
            try {
                fn(*app);
            } catch (const std::exception& e) {
                common::log::error(kLogTarget, "a delayed task failed: {}", e.what());
            }
        }).detach();
    } catch (const std::system_error& e) {
        common::log::error(kLogTarget, "failed to start a timer thread: {}", e.what());
    }
}

} // namespace corvane
