#include "commands/shortcuts.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shortcut/chords.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/services.h"
#include "shortcut/tovix_keys.h"

#include <fmt/core.h>

#include <thread>

namespace corvane::commands {
namespace {

common::Result<std::shared_ptr<TovixKeysState>> active_tovix_keys_state(shell::App& app) {
    if (get_settings().keyboard_implementation != KeyboardImplementation::TovixKeys)
        return common::err("tovix-keys is not the active keyboard implementation");
    auto state = try_tovix_keys_state(app);
    if (!state) return common::err("TovixKeysState not initialized");
    return state;
}

} // namespace

void start_shortcuts(shell::App& app) {
    auto services = shortcut_services(app);
    if (!services->initialized.exchange(true)) {
        if (get_settings().keyboard_implementation == KeyboardImplementation::TovixKeys) {
            if (auto st = init_tovix_keys_shortcuts(app); !st) {
                common::log::error(kLogTarget, "Failed to initialize tovix-keys shortcuts: {}", st.error());
                init_global_shortcuts(app);
            }
        } else {
            init_global_shortcuts(app);
        }
    }
    refresh_binding_chords();
}

common::Status initialize_shortcuts(shell::App& app) {
    start_shortcuts(app);
    return flush_settings_store();
}

common::Result<BindingResponse> change_binding(shell::App& app, std::string id, std::string binding) {
    return apply_binding_change(app, id, binding);
}

common::Result<BindingResponse> reset_binding(shell::App& app, std::string id) {
    auto binding = get_binding(id);
    if (!binding) return common::err(binding.error());
    if (!common::trim_ws(binding->default_binding).empty()) return apply_binding_change(app, id, binding->default_binding);
    return clear_binding_shortcut(app, *binding);
}

common::Result<BindingResponse> clear_binding(shell::App& app, std::string id) {
    if (id == "transcribe") return common::err("The transcribe shortcut can't be removed");
    auto binding = get_binding(id);
    if (!binding) return common::err(binding.error());
    return clear_binding_shortcut(app, *binding);
}

common::Status start_tovix_keys_recording(shell::App& app, std::string binding_id) {
    auto state = active_tovix_keys_state(app);
    if (!state) return common::err(state.error());
    if ((*state)->recording_active.load()) return common::err("Already recording");
    auto services = shortcut_services(app);
    auto listener = services->create_key_listener();
    if (!listener) return common::err(fmt::format("Failed to create keyboard listener: {}", listener.error()));
    {
        std::lock_guard lock((*state)->recording_listener_mu);
        (*state)->recording_listener = std::move(*listener);
    }
    {
        std::lock_guard lock((*state)->recording_binding_id_mu);
        (*state)->recording_binding_id = std::move(binding_id);
    }
    (*state)->recording_active.store(true);
    auto running = (*state)->recording_loop_running;
    running->store(true);
    common::spawn_named("corvane-key-capture", kLogTarget,
                        [app = app.weak_from_this(), running, clock = services->clock] {
                            run_key_recording_loop(app, running, clock);
                        })
        .detach();
    common::log::debug(kLogTarget, "Started tovix-keys recording mode");
    return {};
}

namespace {

void end_key_capture(TovixKeysState& state) {
    state.recording_active.store(false);
    state.recording_loop_running->store(false);
    std::unique_ptr<platform::RawKeyListener> listener;
    {
        std::lock_guard lock(state.recording_listener_mu);
        listener = std::move(state.recording_listener);
    }
    listener.reset(); // stops listening before the call returns
    {
        std::lock_guard lock(state.recording_binding_id_mu);
        state.recording_binding_id.reset();
    }
    common::log::debug(kLogTarget, "Stopped tovix-keys recording mode");
}

} // namespace

common::Status stop_tovix_keys_recording(shell::App& app) {
    auto state = active_tovix_keys_state(app);
    if (!state) return common::err(state.error());
    end_key_capture(**state);
    return {};
}

void stop_key_capture(shell::App& app) {
    auto state = try_tovix_keys_state(app);
    if (state && state->recording_active.load()) end_key_capture(*state);
}

} // namespace corvane::commands
