#include "app/tray_menu.h"

#include "delivery/text_delivery.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "windows/main_window.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/model/model_switch.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "windows/tray.h"
#include "actions/operation_cancel.h"

#include <thread>

namespace corvane {
namespace {

void unload_model_from_tray(shell::App& app) {
    auto transcription = app.try_state<TranscriptionManager>();
    if (!transcription || !transcription->is_model_loaded()) {
        common::log::warn(kLogTarget, "No model is currently loaded.");
        return;
    }
    transcription->unload_model();
    common::log::info(kLogTarget, "Model unloaded via tray.");
}

void request_update_check(shell::App& app) {
    if (!get_settings().update_checks_enabled) return;
    show_main_window(app);
    app.emit("check-for-updates", nullptr);
}

void switch_model_from_tray(std::shared_ptr<shell::App> app, std::string model_id) {
    auto models = app->try_state<ModelManager>();
    auto transcription = app->try_state<TranscriptionManager>();
    common::Status result = common::err("the model manager is not running");
    if (models && transcription) result = switch_active_model(*models, *transcription, *app, model_id);
    if (result)
        common::log::info(kLogTarget, "Model switched to {} via tray.", model_id);
    else
        common::log::error(kLogTarget, "Failed to switch model via tray: {}", result.error());
    update_tray_menu(*app, TrayIconState::Idle);
}

void select_model(shell::App& app, std::string model_id) {
    if (model_id == get_settings().selected_model) return;
    common::spawn_named("corvane-model-switch", kLogTarget,
                        [app = app.shared_from_this(), model_id = std::move(model_id)]() mutable {
                            switch_model_from_tray(std::move(app), std::move(model_id));
                        })
        .detach();
}

} // namespace

void on_tray_menu_event(shell::App& app, std::string_view id) {
    if (id == "quit") app.exit(0);
    else if (id == "cancel") cancel_current_operation(app);
    else if (id == "settings") show_main_window(app);
    else if (id == "unload_model") unload_model_from_tray(app);
    else if (id == "check_updates") request_update_check(app);
    else if (id == "copy_last_transcript") copy_last_transcript_to_clipboard(app);
    else if (id.starts_with(kModelSelectPrefix)) select_model(app, std::string(id.substr(kModelSelectPrefix.size())));
}

void copy_last_transcript_to_clipboard(shell::App& app) {
    auto history = app.try_state<HistoryManager>();
    auto latest = history ? history->get_latest_completed_entry()
                          : common::Result<std::optional<HistoryEntry>>(common::err("the history is not open"));
    if (!latest) {
        common::log::error(kLogTarget, "Failed to fetch last completed transcription entry: {}", latest.error());
        return;
    }
    if (!*latest) {
        common::log::warn(kLogTarget, "No completed transcription history entries available for tray copy.");
        return;
    }
    const auto& e = **latest;
    const std::string& text = e.post_processed_text ? *e.post_processed_text : e.transcription_text;
    if (common::trim_ws(text).empty()) {
        common::log::warn(kLogTarget, "Last completed transcription is empty; skipping tray copy.");
        return;
    }
    auto delivery = try_text_delivery(app);
    auto clipboard = delivery ? delivery->desktop().clipboard : nullptr;
    auto written = clipboard ? clipboard->write_text(text) : common::err("no clipboard");
    if (!written) {
        common::log::error(kLogTarget, "Failed to copy last transcript to clipboard: {}", written.error());
        return;
    }
    common::log::info(kLogTarget, "Copied last transcript to clipboard via tray.");
}

} // namespace corvane
