#pragma once
// The application's icon in the notification area: its image shows whether the program is idle,
// recording or transcribing; its menu offers the version, the last transcript, the speech model,
// settings, the update check, cancel (while a dictation runs) and quit. The menu is built as a plain
// model (build_tray_menu) and rendered by the shell. Every change may come from any thread: it is
// posted to the main thread in order and not awaited; a change that fails there is logged and the
// icon keeps what it showed.
#include "common/result.h"
#include "catalog/model_info.h"
#include "shell/tray.h"
#include "windows/tray_i18n.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

// The menu entries that choose a model have this prefix before the model's id.
inline constexpr std::string_view kModelSelectPrefix = "model_select:";

enum class TrayIconState { Idle, Recording, Transcribing };

std::string_view tray_state_name(TrayIconState state); // "Idle", "Recording", "Transcribing"
// The icon file of the state, relative to the resource folder.
std::string_view tray_icon_resource(TrayIconState state);
// The product name and version: the tooltip and the first menu entry.
std::string tray_version_text();

struct TrayMenuInputs {
    TrayIconState state = TrayIconState::Idle;
    TrayLabels labels;
    std::string version_text;
    bool update_checks_enabled = true;
    bool model_loaded = false;
    std::vector<ModelInfo> models; // as the model manager lists them; only downloaded ones are shown
    std::string selected_model;
    bool press_waiting = false; // a press of the dictation key waits for the text being delivered
};
// Idle: eleven entries with the model submenu and "unload_model"; Recording and Transcribing: ten
// entries with "cancel" third. Models sorted by name, byte-wise (capitals first), stably. While a
// press waits, a disabled "press_waiting" entry that says so follows the version.
shell::TrayMenu build_tray_menu(const TrayMenuInputs& inputs);

// What a click on a menu entry does, given the entry's id; called on the main thread.
using TrayMenuHandler = std::function<void(shell::App& app, std::string_view id)>;

// Builds the icon with the idle image, registers it, gives it the idle menu, hides it when
// show_tray_icon is off and rebuilds the menu on every "model-state-changed"; clicks on the menu go
// to on_menu_event. An error when the image or the icon cannot be made; start-up logs it and the
// program runs without the icon.
common::Status create_tray_icon(shell::App& app, TrayMenuHandler on_menu_event);
// Sets the state's image and rebuilds the menu for it.
void change_tray_icon(shell::App& app, TrayIconState state);
// Whether a press of the dictation key waits for the text being delivered: the menu (an entry) and
// the tooltip say so while it does.
void show_press_waiting_in_tray(shell::App& app, bool waiting);
// Rebuilds the menu; `language` replaces app_language for this build.
void update_tray_menu(shell::App& app, TrayIconState state, std::optional<std::string> language = std::nullopt);
void set_tray_visibility(shell::App& app, bool visible);
// Whether the user sees the tray icon: it exists, it is visible, and the desktop has a notification
// area that shows it. Without it, a hidden main window could not be reached.
bool tray_icon_shown(shell::App& app);

} // namespace corvane
