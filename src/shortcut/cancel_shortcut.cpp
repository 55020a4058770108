#include "shortcut/cancel_shortcut.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "platform/key_chord.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/services.h"
#include "shortcut/tovix_keys.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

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
                common::log::error(kLogTarget, "cancel shortcut task failed: {}", e.what());
            }
        }
    }
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// What one back end's tasks share; touched by its queue's tasks only, one at a time.
struct CancelQueue {
    SerialTasks tasks;
    std::vector<ShortcutBinding> registered; // the cancel binding, then its held-modifier form
};

std::optional<ShortcutBinding> stored_cancel_binding(const AppSettings& settings) {
    auto it = settings.bindings.find("cancel");
    if (it == settings.bindings.end()) return std::nullopt;
    return it->second;
}

// In push-to-talk the user still holds the transcribe chord while a recording runs: the cancel
// chord also counts with that chord's modifiers held (Ctrl+Escape while Ctrl+Space is down). None
// when the cancel chord has no main key or already has every one of those modifiers.
std::optional<std::string> cancel_with_held_modifiers(const AppSettings& settings, const ShortcutBinding& cancel) {
    if (!settings.push_to_talk) return std::nullopt;
    auto transcribe = settings.bindings.find("transcribe");
    if (transcribe == settings.bindings.end()) return std::nullopt;
    auto held = platform::parse_key_chord(transcribe->second.current_binding);
    auto chord = platform::parse_key_chord(cancel.current_binding);
    if (!held || !chord || !chord->key) return std::nullopt;
    platform::KeyChord with = *chord;
    with.ctrl |= held->ctrl;
    with.alt |= held->alt;
    with.shift |= held->shift;
    with.meta |= held->meta;
    if (with == *chord) return std::nullopt;
    return platform::chord_text(with);
}

void register_cancel_global_task(shell::App& app, CancelQueue& q) {
    const auto settings = get_settings();
    auto binding = stored_cancel_binding(settings);
    if (!binding) return;
    if (auto st = register_global_shortcut(app, *binding); !st) {
        common::log::error(kLogTarget, "Failed to register cancel shortcut: {}", st.error());
        return;
    }
    q.registered.push_back(*binding);
    if (auto held = cancel_with_held_modifiers(settings, *binding)) {
        ShortcutBinding with = *binding;
        with.current_binding = *held;
        if (auto st = register_global_shortcut(app, with); !st)
            common::log::warn(kLogTarget, "The cancel shortcut works only with no other key held: {}", st.error());
        else
            q.registered.push_back(std::move(with));
    }
}

void unregister_cancel_global_task(shell::App& app, CancelQueue& q) {
    for (auto& binding : std::exchange(q.registered, {})) (void)unregister_global_shortcut(app, std::move(binding));
}

void register_cancel_tovix_keys_task(shell::App& app, CancelQueue& q) {
    const auto settings = get_settings();
    auto binding = stored_cancel_binding(settings);
    if (!binding) return;
    auto state = try_tovix_keys_state(app);
    if (!state) return;
    std::vector<std::string> also;
    if (auto held = cancel_with_held_modifiers(settings, *binding)) also.push_back(*held);
    if (auto st = state->register_binding(*binding, also); !st) {
        common::log::error(kLogTarget, "Failed to register cancel shortcut: {}", st.error());
        return;
    }
    q.registered.push_back(std::move(*binding));
}

void unregister_cancel_tovix_keys_task(shell::App& app, CancelQueue& q) {
    if (q.registered.empty()) return;
    const auto binding = std::exchange(q.registered, {}).front();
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
