#include "shortcut/global_shortcut.h"

#include "common/log.h"
#include "common/unicode.h"
#include "shell/app.h"
#include "shortcut/chords.h"
#include "shortcut/handler.h"
#include "shortcut/services.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <vector>

namespace corvane {
namespace {
constexpr std::array<std::string_view, 11> kModifierNames = {"alt",     "cmd",    "win",     "ctrl",
                                                             "meta",    "shift",  "super",   "option",
                                                             "control", "command", "windows"};

bool is_modifier_name(std::string_view part) {
    return std::find(kModifierNames.begin(), kModifierNames.end(), part) != kModifierNames.end();
}

// "f" and a decimal number from 1 to 24, leading zeros allowed.
bool is_function_key(std::string_view part) {
    if (part.size() < 2 || part[0] != 'f') return false;
    std::string_view digits = part.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    if (digits.size() > 2) return false;
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n >= 1 && n <= 24;
}

std::vector<std::string> lowered_parts(std::string_view shortcut) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = shortcut.find('+', start);
        parts.push_back(common::to_lower(common::trim_ws(shortcut.substr(start, plus == std::string_view::npos ? shortcut.npos : plus - start))));
        if (plus == std::string_view::npos) return parts;
        start = plus + 1;
    }
}

} // namespace

common::Status validate_global_shortcut(std::string_view shortcut) {
    if (common::trim_ws(shortcut).empty()) return common::err("Shortcut cannot be empty");
    const auto parts = lowered_parts(shortcut);
    for (const auto& p : parts)
        if (p == "fn" || p == "function")
            return common::err(fmt::format("The 'fn' key is not supported by {} global shortcuts", kGlobalShortcutProduct));
    const auto modifiers = std::count_if(parts.begin(), parts.end(), [](const std::string& p) { return is_modifier_name(p); });
    if (static_cast<std::size_t>(modifiers) == parts.size())
        return common::err("Shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers");
    if (modifiers == 0) {
        const bool alone_ok = parts.size() == 1 && (parts[0] == "esc" || parts[0] == "escape" || is_function_key(parts[0]));
        if (!alone_ok)
            return common::err(
                "Shortcut must include a modifier (Ctrl, Alt, Shift, or Win) \u2014 a bare key would fire on every keypress");
    }
    return {};
}

common::Status register_global_shortcut(shell::App& app, ShortcutBinding binding) {
    const std::string& text = binding.current_binding;
    if (auto valid = validate_global_shortcut(text); !valid) {
        common::log::warn(kLogTarget, "register_global_shortcut validation error for binding '{}': {}", text, valid.error());
        return valid;
    }
    auto facility = shortcut_services(app)->global;
    auto chord = facility->parse(text);
    if (!chord) {
        auto message = fmt::format("Failed to parse shortcut '{}': {}", text, chord.error());
        common::log::error(kLogTarget, "register_global_shortcut parse error: {}", message);
        return common::err(message);
    }
    if (facility->is_registered(*chord)) {
        auto message = fmt::format("Shortcut '{}' is already in use", text);
        common::log::warn(kLogTarget, "register_global_shortcut duplicate error: {}", message);
        return common::err(message);
    }
    std::weak_ptr<shell::App> weak_app = app.weak_from_this();
    std::weak_ptr<platform::GlobalShortcutFacility> weak_facility = facility;
    auto handler = [weak_app, weak_facility, id = binding.id, registered = *chord](const platform::KeyChord& reported,
                                                                                  bool pressed) {
        if (!(reported == registered)) return;
        auto app = weak_app.lock();
        auto facility = weak_facility.lock();
        if (app && facility) handle_shortcut_event(*app, id, facility->text(reported), pressed);
    };
    if (auto st = facility->register_shortcut(*chord, std::move(handler)); !st) {
        auto message = fmt::format("Couldn't register shortcut '{}': {}", text, st.error());
        common::log::error(kLogTarget, "register_global_shortcut registration error: {}", message);
        return common::err(message);
    }
    return {};
}

common::Status unregister_global_shortcut(shell::App& app, ShortcutBinding binding) {
    const std::string& text = binding.current_binding;
    auto facility = shortcut_services(app)->global;
    auto chord = facility->parse(text);
    if (!chord) {
        auto message = fmt::format("Failed to parse shortcut '{}' for unregistration: {}", text, chord.error());
        common::log::error(kLogTarget, "unregister_global_shortcut parse error: {}", message);
        return common::err(message);
    }
    if (auto st = facility->unregister_shortcut(*chord); !st) {
        auto message = fmt::format("Failed to unregister shortcut '{}': {}", text, st.error());
        common::log::error(kLogTarget, "unregister_global_shortcut error: {}", message);
        return common::err(message);
    }
    return {};
}

void init_global_shortcuts(shell::App& app) {
    for (auto& binding : startup_bindings(load_or_create_app_settings())) {
        const std::string id = binding.id;
        if (auto st = register_global_shortcut(app, std::move(binding)); !st)
            common::log::error(kLogTarget, "Failed to register shortcut {} during init: {}", id, st.error());
    }
}

} // namespace corvane
