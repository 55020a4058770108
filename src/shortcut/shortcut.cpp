#include "shortcut/shortcut.h"

#include "common/log.h"
#include "common/unicode.h"
#include "platform/key_chord.h"
#include "shell/app.h"
#include "shortcut/chords.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/tovix_keys.h"

#include <fmt/core.h>

namespace corvane {
namespace {
constexpr std::string_view kNoTovixKeys = "TovixKeysState not initialized";

bool uses_tovix_keys() { return get_settings().keyboard_implementation == KeyboardImplementation::TovixKeys; }

// Stores the binding under its id in the settings file before the answer; the write's error when
// it cannot be written (the settings keep the binding they had).
common::Status store_binding(const ShortcutBinding& binding) {
    return save_settings([&](AppSettings& s) { bindings_map_insert(s.bindings, binding.id, binding); });
}

// The answer to a change that could not be saved, logged as `command`'s error.
BindingResponse not_saved(std::string_view command, const std::string& error) {
    common::log::error(kLogTarget, "{} error: {}", command, error);
    return BindingResponse{false, std::nullopt, error};
}

} // namespace

common::Status register_shortcut(shell::App& app, ShortcutBinding binding) {
    if (!uses_tovix_keys()) return register_global_shortcut(app, std::move(binding));
    auto state = try_tovix_keys_state(app);
    if (!state) return common::err(std::string(kNoTovixKeys));
    return state->register_binding(binding);
}

common::Status unregister_shortcut(shell::App& app, ShortcutBinding binding) {
    if (uses_tovix_keys()) return unregister_tovix_keys_shortcut(app, std::move(binding));
    return unregister_global_shortcut(app, std::move(binding));
}

common::Status unregister_tovix_keys_shortcut(shell::App& app, ShortcutBinding binding) {
    auto state = try_tovix_keys_state(app);
    if (!state) return common::err(std::string(kNoTovixKeys));
    return state->unregister_binding(binding.id);
}

std::string_view keyboard_implementation_display_name(KeyboardImplementation implementation) {
    return implementation == KeyboardImplementation::TovixKeys ? "TovixKeys" : kGlobalShortcutProduct;
}

common::Status validate_shortcut_for(std::string_view shortcut, KeyboardImplementation implementation) {
    if (implementation != KeyboardImplementation::TovixKeys) return validate_global_shortcut(shortcut);
    if (common::trim_ws(shortcut).empty()) return common::err("Shortcut cannot be empty");
    if (auto chord = platform::parse_key_chord(shortcut); !chord)
        return common::err(fmt::format("Invalid shortcut for TovixKeys: {}", chord.error()));
    return {};
}

common::Result<BindingResponse> apply_binding_change(shell::App& app, std::string_view binding_id,
                                                     std::string_view shortcut) {
    if (common::trim_ws(shortcut).empty()) return common::err("Binding cannot be empty");
    AppSettings settings = get_settings();
    ShortcutBinding binding;
    if (auto stored = settings.bindings.find(std::string(binding_id)); stored != settings.bindings.end()) {
        binding = stored->second;
    } else {
        const auto defaults = default_app_settings().bindings;
        auto fallback = defaults.find(std::string(binding_id));
        if (fallback == defaults.end()) {
            auto message = fmt::format("Binding with id '{}' not found in defaults", binding_id);
            common::log::warn(kLogTarget, "change_binding error: {}", message);
            return BindingResponse{false, std::nullopt, message};
        }
        common::log::warn(kLogTarget, "Binding '{}' not found in settings, creating from defaults", binding_id);
        binding = fallback->second;
    }

    // One key combination serves one binding, whether the other binding is enabled or not.
    if (auto holder = binding_with_chord(bindings_with_defaults(settings), shortcut, binding_id)) {
        auto message = fmt::format("Shortcut '{}' is already used by the binding '{}' ({})", common::trim_ws(shortcut),
                                   holder->name, holder->id);
        common::log::warn(kLogTarget, "change_binding error: {}", message);
        return BindingResponse{false, std::nullopt, message};
    }

    // The cancel binding is registered only while a dictation records: store it and nothing more.
    if (binding_id == "cancel" && settings.bindings.count("cancel")) {
        binding.current_binding = std::string(shortcut);
        if (auto saved = store_binding(binding); !saved) return not_saved("change_binding", saved.error());
        return BindingResponse{true, binding, std::nullopt};
    }

    bool removed = false;
    if (!common::trim_ws(binding.current_binding).empty()) {
        if (auto st = unregister_shortcut(app, binding); !st)
            common::log::error(kLogTarget, "change_binding error: {}",
                               fmt::format("Failed to unregister shortcut: {}", st.error()));
        else
            removed = true;
    }
    // A change that fails leaves the old shortcut working, as the settings still show it.
    auto restore_old = [&] {
        if (!removed) return;
        if (auto st = register_shortcut(app, binding); !st)
            common::log::error(kLogTarget, "change_binding: the old shortcut '{}' could not be registered again: {}",
                               binding.current_binding, st.error());
    };
    if (auto valid = validate_shortcut_for(shortcut, settings.keyboard_implementation); !valid) {
        common::log::warn(kLogTarget, "change_binding validation error: {}", valid.error());
        restore_old();
        return common::err(valid.error());
    }
    ShortcutBinding changed = binding;
    changed.current_binding = std::string(shortcut);
    if (auto st = register_shortcut(app, changed); !st) {
        auto message = fmt::format("Failed to register shortcut: {}", st.error());
        common::log::error(kLogTarget, "change_binding error: {}", message);
        restore_old();
        return BindingResponse{false, std::nullopt, message};
    }
    // A change the file cannot keep is undone: the old shortcut works again, as the settings show.
    if (auto saved = store_binding(changed); !saved) {
        if (auto st = unregister_shortcut(app, changed); !st)
            common::log::error(kLogTarget, "change_binding: the new shortcut '{}' could not be unregistered: {}", shortcut,
                               st.error());
        restore_old();
        return not_saved("change_binding", saved.error());
    }
    refresh_binding_chords();
    return BindingResponse{true, changed, std::nullopt};
}

BindingResponse clear_binding_shortcut(shell::App& app, ShortcutBinding binding) {
    bool removed = false;
    if (!common::trim_ws(binding.current_binding).empty()) {
        if (auto st = unregister_shortcut(app, binding); !st)
            common::log::warn(kLogTarget, "unbind: failed to unregister '{}': {}", binding.id, st.error());
        else
            removed = true;
    }
    ShortcutBinding cleared = binding;
    cleared.current_binding.clear();
    if (auto saved = store_binding(cleared); !saved) {
        // The settings keep the shortcut: it works again.
        if (removed)
            if (auto st = register_shortcut(app, binding); !st)
                common::log::error(kLogTarget, "unbind: the shortcut '{}' could not be registered again: {}",
                                   binding.current_binding, st.error());
        return not_saved("unbind", saved.error());
    }
    refresh_binding_chords();
    return BindingResponse{true, cleared, std::nullopt};
}

common::Result<ShortcutBinding> get_binding(std::string_view binding_id) {
    const auto bindings = get_bindings();
    auto it = bindings.find(std::string(binding_id));
    if (it == bindings.end()) return common::err(fmt::format("Binding with id '{}' not found", binding_id));
    return it->second;
}

} // namespace corvane
