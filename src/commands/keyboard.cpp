#include "commands/keyboard.h"

#include "commands/ai.h"
#include "common/log.h"
#include "common/unicode.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shortcut/chords.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/shortcut.h"
#include "shortcut/tovix_keys.h"

#include <fmt/core.h>

namespace corvane::commands {
namespace {

bool blank(std::string_view shortcut) { return common::trim_ws(shortcut).empty(); }

// The bound binding of this id, if any.
std::optional<ShortcutBinding> bound(std::string_view id) {
    const auto bindings = get_bindings();
    auto it = bindings.find(std::string(id));
    if (it == bindings.end() || blank(it->second.current_binding)) return std::nullopt;
    return it->second;
}

// Applies `change` to the stored binding when the settings hold one with this id; the outcome is
// only logged by the back ends.
void with_stored_binding(std::string_view id, const std::function<void(const ShortcutBinding&)>& change) {
    const auto bindings = get_bindings();
    if (auto it = bindings.find(std::string(id)); it != bindings.end()) change(it->second);
}

common::Status in_or_out_of_service(shell::App& app, const std::string& id, bool resume) {
    auto binding = bound(id);
    if (!binding) return {};
    auto st = resume ? register_shortcut(app, *binding) : unregister_shortcut(app, *binding);
    if (!st) {
        common::log::error(kLogTarget, "{}_binding error for id '{}': {}", resume ? "resume" : "suspend", id, st.error());
        return st;
    }
    return {};
}

KeyboardImplementation chosen_implementation(std::string_view text) {
    if (auto known = parse_enum_variant<KeyboardImplementation>(text)) return *known;
    common::log::warn(kLogTarget, "Invalid keyboard implementation '{}', defaulting to {}", text,
                      enum_spelling(KeyboardImplementation::Shell));
    return KeyboardImplementation::Shell;
}

// Takes every bound shortcut (but "cancel") from the old back end; failures are logged.
void unregister_all(shell::App& app, KeyboardImplementation old) {
    for (const auto& [id, binding] : get_bindings()) {
        if (id == "cancel" || blank(binding.current_binding)) continue;
        auto st = old == KeyboardImplementation::TovixKeys ? unregister_tovix_keys_shortcut(app, binding)
                                                           : unregister_global_shortcut(app, binding);
        if (!st) common::log::warn(kLogTarget, "Failed to unregister shortcut '{}' during switch: {}", id, st.error());
    }
}

common::Status register_with(shell::App& app, KeyboardImplementation implementation, const ShortcutBinding& binding) {
    if (implementation != KeyboardImplementation::TovixKeys) return register_global_shortcut(app, binding);
    auto state = try_tovix_keys_state(app);
    if (!state) return common::err("TovixKeysState not initialized");
    return state->register_binding(binding);
}

// The bindings a back end is to hold, each validated for it first: one it refuses goes back to its
// default shortcut and is named in `reset`.
struct PlannedBindings {
    BindingsMap bindings;
    std::vector<std::string> reset;
};

PlannedBindings plan_bindings(KeyboardImplementation implementation) {
    const auto defaults = default_app_settings().bindings;
    const AppSettings settings = get_settings();
    PlannedBindings plan{settings.bindings, {}};
    const auto name = keyboard_implementation_display_name(implementation);
    for (const auto& [id, fallback] : defaults) {
        if (id == "cancel" || id == "transcribe_with_post_process") continue;
        if (id == "review_selection" && !settings.selection_review_enabled) continue;
        auto stored = plan.bindings.find(id);
        ShortcutBinding binding = stored != plan.bindings.end() ? stored->second : fallback;
        if (blank(binding.current_binding)) continue;
        if (auto valid = validate_shortcut_for(binding.current_binding, implementation); !valid) {
            common::log::info(kLogTarget, "Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id,
                              binding.current_binding, name, valid.error());
            binding.current_binding = fallback.current_binding;
            bindings_map_insert(plan.bindings, id, binding);
            plan.reset.push_back(id);
        }
    }
    return plan;
}

// Stores the back end with the bindings `plan` resets for it, in one write.
common::Status store_implementation(KeyboardImplementation implementation, const PlannedBindings& plan) {
    return save_settings([&](AppSettings& s) {
        s.keyboard_implementation = implementation;
        for (const auto& id : plan.reset) bindings_map_insert(s.bindings, id, plan.bindings.at(id));
    });
}

// Registers the planned bindings with the back end; failures are logged.
void register_all(shell::App& app, KeyboardImplementation implementation, const PlannedBindings& plan) {
    const auto defaults = default_app_settings().bindings;
    const bool review = get_settings().selection_review_enabled;
    const auto name = keyboard_implementation_display_name(implementation);
    for (const auto& [id, fallback] : defaults) {
        if (id == "cancel" || id == "transcribe_with_post_process") continue;
        if (id == "review_selection" && !review) continue;
        auto stored = plan.bindings.find(id);
        const ShortcutBinding& binding = stored != plan.bindings.end() ? stored->second : fallback;
        if (blank(binding.current_binding)) continue;
        if (auto st = register_with(app, implementation, binding); !st)
            common::log::error(kLogTarget, "Failed to register shortcut '{}' for {}: {}", id, name, st.error());
    }
}

} // namespace

common::Status suspend_binding(shell::App& app, std::string id) { return in_or_out_of_service(app, id, false); }

common::Status resume_binding(shell::App& app, std::string id) { return in_or_out_of_service(app, id, true); }

common::Result<ImplementationChangeResult> change_keyboard_implementation_setting(shell::App& app,
                                                                                  std::string implementation) {
    const auto old = get_settings().keyboard_implementation;
    const auto wanted = chosen_implementation(implementation);
    if (wanted == old) return ImplementationChangeResult{};
    common::log::info(kLogTarget, "Switching keyboard implementation from {} to {}",
                      keyboard_implementation_display_name(old), keyboard_implementation_display_name(wanted));
    const PlannedBindings plan = plan_bindings(wanted);
    const BindingsMap before = get_settings().bindings;
    if (auto st = store_implementation(wanted, plan); !st) return std::unexpected(st.error());
    unregister_all(app, old);

    if (wanted == KeyboardImplementation::TovixKeys && !try_tovix_keys_state(app)) {
        auto started = init_tovix_keys_shortcuts(app);
        if (started) return ImplementationChangeResult{};
        common::log::error(kLogTarget, "Failed to initialize TovixKeys: {}", started.error());
        // Back to the shell's shortcuts, with the bindings as they were before the switch.
        const PlannedBindings restored{before, plan.reset};
        auto reverted = store_implementation(KeyboardImplementation::Shell, restored);
        init_global_shortcuts(app);
        const std::string told = fmt::format("Failed to initialize TovixKeys: {}. Reverted to {}.", started.error(),
                                             keyboard_implementation_display_name(KeyboardImplementation::Shell));
        if (!reverted) return common::err(fmt::format("{} {}", told, reverted.error()));
        return common::err(told);
    }

    register_all(app, wanted, plan);
    ImplementationChangeResult result{true, plan.reset};
    refresh_binding_chords();
    common::ojson payload = common::ojson::object();
    payload["setting"] = "keyboard_implementation";
    payload["value"] = implementation;
    payload["reset_bindings"] = result.reset_bindings;
    app.emit("settings-changed", payload);
    common::log::info(kLogTarget, "Keyboard implementation switched to {}", keyboard_implementation_display_name(wanted));
    return result;
}

std::string get_keyboard_implementation() {
    return std::string(enum_spelling(get_settings().keyboard_implementation));
}

common::Status change_post_process_enabled_setting(shell::App& app, bool enabled) {
    if (enabled) return common::err(std::string(kExternalPostProcessingNotIncluded));
    if (auto st = save_settings([](AppSettings& s) { s.post_process_enabled = false; }); !st) return st;
    with_stored_binding("transcribe_with_post_process",
                        [&](const ShortcutBinding& b) { (void)unregister_shortcut(app, b); });
    return {};
}

common::Status change_selection_review_enabled_setting(shell::App& app, bool enabled) {
    if (auto st = save_settings([&](AppSettings& s) { s.selection_review_enabled = enabled; }); !st) return st;
    with_stored_binding("review_selection", [&](const ShortcutBinding& b) {
        (void)(enabled ? register_shortcut(app, b) : unregister_shortcut(app, b));
    });
    return {};
}

} // namespace corvane::commands
