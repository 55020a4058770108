#include "shortcut/cancel_shortcut.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/services.h"
#include "shortcut/tovix_keys.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace corvane {
namespace {
static constexpr std::string_view kGlobalTarget = "corvane_app_lib::shortcut::global_shortcut";
static constexpr std::string_view kTovixTarget = "corvane_app_lib::shortcut::tovix_keys";

// Tasks run one at a time, in order, on the task pool.
class SerialTasks {
public:
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(shared_->mu);
            shared_->tasks.push_back(std::move(task));
            if (shared_->running) return;
            shared_->running = true;
        }
        common::task_pool().post([shared = shared_] { drain(*shared); });
    }

private:
    struct Shared {
        std::mutex mu;
        std::deque<std::function<void()>> tasks;
        bool running = false;
    };
    static void drain(Shared& s) {
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard lock(s.mu);
                if (s.tasks.empty()) {
                    s.running = false;
                    return;
                }
                task = std::move(s.tasks.front());
                s.tasks.pop_front();
            }
            try {
                task();
            } catch (const std::exception& e) {
                common::log::error("corvane_app_lib::shortcut::cancel_shortcut", "cancel shortcut task failed: {}", e.what());
            }
        }
    }
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// What one back end's tasks share; touched by its queue's tasks only, one at a time.
struct CancelQueue {
    SerialTasks tasks;
    std::optional<ShortcutBinding> registered;
};

std::optional<ShortcutBinding> stored_cancel_binding() {
    const auto bindings = get_settings().bindings;
    auto it = bindings.find("cancel");
    if (it == bindings.end()) return std::nullopt;
    return it->second;
}

void register_cancel_global_task(shell::App& app, CancelQueue& q) {
    auto binding = stored_cancel_binding();
    if (!binding) return;
    if (auto st = register_global_shortcut(app, *binding); !st) {
        common::log::error(kGlobalTarget, "Failed to register cancel shortcut: {}", st.error());
        return;
    }
    q.registered = std::move(binding);
}

void unregister_cancel_global_task(shell::App& app, CancelQueue& q) {
    if (!q.registered) return;
    (void)unregister_global_shortcut(app, *std::exchange(q.registered, std::nullopt));
}

void register_cancel_tovix_keys_task(shell::App& app, CancelQueue& q) {
    auto binding = stored_cancel_binding();
    if (!binding) return;
    auto state = try_tovix_keys_state(app);
    if (!state) return;
    if (auto st = state->register_binding(*binding); !st) {
        common::log::error(kTovixTarget, "Failed to register cancel shortcut: {}", st.error());
        return;
    }
    q.registered = std::move(binding);
}

void unregister_cancel_tovix_keys_task(shell::App& app, CancelQueue& q) {
    if (!q.registered) return;
    const auto binding = *std::exchange(q.registered, std::nullopt);
    if (auto state = try_tovix_keys_state(app)) (void)state->unregister_binding(binding.id);
}

} // namespace

struct CancelShortcutQueues::Impl {
    CancelQueue global;
    CancelQueue tovix_keys;
};

CancelShortcutQueues::CancelShortcutQueues() : impl(std::make_shared<Impl>()) {}
CancelShortcutQueues::~CancelShortcutQueues() = default;

namespace {

using Task = void (*)(shell::App&, CancelQueue&);

void spawn(shell::App& app, CancelQueue CancelShortcutQueues::Impl::*queue, Task task) {
    auto impl = shortcut_services(app)->cancel_queues->impl;
    (impl.get()->*queue).tasks.post([impl, queue, task, weak = app.weak_from_this()] {
        if (auto app = weak.lock()) task(*app, impl.get()->*queue);
    });
}

} // namespace

void register_cancel_shortcut(shell::App& app) {
    if (get_settings().keyboard_implementation == KeyboardImplementation::TovixKeys)
        spawn(app, &CancelShortcutQueues::Impl::tovix_keys, &register_cancel_tovix_keys_task);
    else
        spawn(app, &CancelShortcutQueues::Impl::global, &register_cancel_global_task);
}

void unregister_cancel_shortcut(shell::App& app) {
    spawn(app, &CancelShortcutQueues::Impl::global, &unregister_cancel_global_task);
    spawn(app, &CancelShortcutQueues::Impl::tovix_keys, &unregister_cancel_tovix_keys_task);
}

} // namespace corvane
