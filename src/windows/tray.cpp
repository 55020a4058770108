#include "windows/tray.h"

#include "platform/app_dirs.h"
#include "brand/brand.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/unicode.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace corvane {
namespace {

using Item = shell::TrayMenuItem;
using Kind = shell::TrayMenuItem::Kind;

Item entry(std::string id, std::string text, bool enabled = true, std::string accelerator = {}) {
    Item i;
    i.id = std::move(id);
    i.text = std::move(text);
    i.enabled = enabled;
    i.accelerator = std::move(accelerator);
    return i;
}

Item separator() {
    Item i;
    i.kind = Kind::Separator;
    return i;
}

Item model_submenu(const TrayMenuInputs& in) {
    std::vector<const ModelInfo*> shown;
    for (const auto& m : in.models)
        if (m.is_downloaded) shown.push_back(&m);
    std::stable_sort(shown.begin(), shown.end(), [](const ModelInfo* a, const ModelInfo* b) { return a->name < b->name; });
    Item sub = entry("model_submenu", in.labels.model);
    sub.kind = Kind::Submenu;
    for (const auto* m : shown) {
        if (m->id == in.selected_model && sub.text == in.labels.model) sub.text = m->name;
        Item check = entry(std::string(kModelSelectPrefix) + m->id, m->name);
        check.kind = Kind::Check;
        check.checked = m->id == in.selected_model;
        sub.children.push_back(std::move(check));
    }
    return sub;
}

std::shared_ptr<shell::Tray> tray_of(shell::App& app) { return app.try_state<shell::Tray>(); }

// What the icon shows besides its image, for the rebuilds of its menu; made with the icon.
struct TrayDisplay {
    std::mutex mu;
    TrayIconState state = TrayIconState::Idle; // guarded by mu: as change_tray_icon last set it
    bool press_waiting = false;                // guarded by mu
};

std::optional<std::filesystem::path> resolve_icon(shell::App& app, TrayIconState state) {
    auto dirs = app.try_state<AppDirs>();
    if (!dirs) return std::nullopt;
    return dirs->resource(tray_icon_resource(state));
}

TrayMenuInputs menu_inputs(shell::App& app, TrayIconState state, const std::optional<std::string>& language) {
    const auto s = get_settings();
    TrayMenuInputs in;
    in.state = state;
    in.labels = tray_labels_for(language ? *language : s.app_language);
    in.version_text = tray_version_text();
    in.update_checks_enabled = s.update_checks_enabled;
    if (auto transcription = app.try_state<TranscriptionManager>()) in.model_loaded = transcription->is_model_loaded();
    if (auto models = app.try_state<ModelManager>()) in.models = models->get_available_models();
    in.selected_model = s.selected_model;
    if (auto display = app.try_state<TrayDisplay>()) {
        std::lock_guard l(display->mu);
        in.press_waiting = display->press_waiting;
    }
    return in;
}

} // namespace

std::string_view tray_state_name(TrayIconState state) {
    switch (state) {
    case TrayIconState::Idle: return "Idle";
    case TrayIconState::Recording: return "Recording";
    case TrayIconState::Transcribing: return "Transcribing";
    }
    return "Idle";
}

std::string_view tray_icon_resource(TrayIconState state) {
    switch (state) {
    case TrayIconState::Idle: return "resources/tray_idle_colored.png";
    case TrayIconState::Recording: return "resources/recording.png";
    case TrayIconState::Transcribing: return "resources/transcribing.png";
    }
    return "resources/tray_idle_colored.png";
}

std::string tray_version_text() { return fmt::format("{} v{}", brand().name, kAppVersion); }

shell::TrayMenu build_tray_menu(const TrayMenuInputs& in) {
    const auto& l = in.labels;
    Item version = entry("version", in.version_text, false);
    Item copy = entry("copy_last_transcript", l.copy_last_transcript);
    Item settings = entry("settings", l.settings, true, "Ctrl+,");
    Item updates = entry("check_updates", l.check_updates, in.update_checks_enabled);
    Item quit = entry("quit", l.quit, true, "Ctrl+Q");
    shell::TrayMenu menu;
    if (in.state == TrayIconState::Idle)
        menu = {version, separator(), copy, separator(), model_submenu(in), entry("unload_model", l.unload_model, in.model_loaded),
                separator(), settings, updates, separator(), quit};
    else
        menu = {version, separator(), entry("cancel", l.cancel), separator(), copy, separator(), settings, updates, separator(), quit};
    if (in.press_waiting) menu.insert(menu.begin() + 1, entry("press_waiting", l.press_waiting, false));
    return menu;
}

common::Status create_tray_icon(shell::App& app, TrayMenuHandler on_menu_event) {
    auto icon = resolve_icon(app, TrayIconState::Idle);
    if (!icon) return common::err("failed to resolve the tray icon: no resource folder");
    shell::TrayConfig config;
    config.id = brand().binary_name;
    config.icon = *icon;
    config.tooltip = tray_version_text();
    std::weak_ptr<shell::App> weak = app.weak_from_this();
    config.on_menu_event = [weak, on_menu_event = std::move(on_menu_event)](const std::string& id) {
        if (auto a = weak.lock(); a && on_menu_event) on_menu_event(*a, id);
    };
    auto tray = app.create_tray(std::move(config));
    if (!tray) return common::err(fmt::format("failed to build the tray icon: {}", tray.error()));
    app.manage<shell::Tray>(*tray);
    app.manage(std::make_shared<TrayDisplay>());
    update_tray_menu(app, TrayIconState::Idle);
    if (!get_settings().show_tray_icon) set_tray_visibility(app, false);
    app.listen("model-state-changed", [weak](const common::ojson&) {
        if (auto a = weak.lock()) update_tray_menu(*a, TrayIconState::Idle);
    });
    return {};
}

void change_tray_icon(shell::App& app, TrayIconState state) {
    auto tray = tray_of(app);
    if (!tray) return;
    const auto started = std::chrono::steady_clock::now();
    if (auto icon = resolve_icon(app, state)) {
        tray->set_icon(*icon, [](const common::Status& r) {
            if (!r) common::log::error(kLogTarget, "failed to set icon: {}", r.error());
        });
    } else {
        common::log::error(kLogTarget, "failed to resolve: {}", tray_icon_resource(state));
    }
    const auto set_icon = std::chrono::steady_clock::now() - started;
    const auto menu_started = std::chrono::steady_clock::now();
    if (auto display = app.try_state<TrayDisplay>()) {
        std::lock_guard l(display->mu);
        display->state = state;
    }
    update_tray_menu(app, state);
    if (common::log::enabled(common::log::Level::Debug, kLogTarget))
        common::log::debug(kLogTarget, "tray icon change ({}): set_icon={} menu={}", tray_state_name(state),
                           common::debug_duration(set_icon),
                           common::debug_duration(std::chrono::steady_clock::now() - menu_started));
}

void update_tray_menu(shell::App& app, TrayIconState state, std::optional<std::string> language) {
    auto tray = tray_of(app);
    if (!tray) return;
    const auto inputs = menu_inputs(app, state, language);
    tray->set_menu(build_tray_menu(inputs), [](const common::Status& r) {
        if (!r) common::log::error(kLogTarget, "failed to create menu: {}", r.error());
    });
    tray->set_tooltip(inputs.press_waiting ? fmt::format("{} · {}", inputs.version_text, inputs.labels.press_waiting)
                                           : inputs.version_text);
}

void show_press_waiting_in_tray(shell::App& app, bool waiting) {
    auto display = app.try_state<TrayDisplay>();
    if (!display) return;
    TrayIconState state;
    {
        std::lock_guard l(display->mu);
        display->press_waiting = waiting;
        state = display->state;
    }
    update_tray_menu(app, state);
    common::log::debug(kLogTarget, "tray: a press {}", waiting ? "waits for the delivery" : "no longer waits");
}

void set_tray_visibility(shell::App& app, bool visible) {
    auto tray = tray_of(app);
    if (!tray) {
        common::log::error(kLogTarget, "Failed to set tray visibility: {}", "the tray icon does not exist");
        return;
    }
    tray->set_visible(visible, [visible](const common::Status& r) {
        if (r)
            common::log::info(kLogTarget, "Tray visibility set to: {}", visible);
        else
            common::log::error(kLogTarget, "Failed to set tray visibility: {}", r.error());
    });
}

bool tray_icon_shown(shell::App& app) {
    auto tray = tray_of(app);
    if (!tray) return false;
    auto shown = tray->shown_on_desktop();
    return shown && *shown;
}

} // namespace corvane
