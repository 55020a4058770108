#include "app/phrase_startup.h"

#include "phrases/phrase_import.h"
#include "common/clock.h"
#include "phrases/phrase_expansion.h"
#include "phrases/phrases.h"
#include "windows/overlay.h"
#include "windows/main_window.h"
#include "settings/settings.h"
#include "shell/app.h"

namespace corvane {

void import_phrase_link(shell::App& app, const std::string& link) {
    auto state = app.try_state<PhraseImportState>();
    if (!state) return;
    auto self = app.shared_from_this();
    LinkImportHooks link_hooks;
    link_hooks.show_main_window = [self] { show_main_window(*self); };
    link_hooks.emit = [self](std::string_view event, const common::ojson& payload) { self->emit(event, payload); };
    handle_phrase_import_link(*state, link, default_link_import_env(), link_hooks);
}

void emit_phrase_inserted(shell::App& app, const std::vector<ExpansionSegment>& segments, const PhraseIndex& index) {
    PhraseInsertedEnv env;
    env.overlay_enabled = OVERLAY_ENABLED.load();
    env.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(common::real_clock()->system_now().time_since_epoch()).count();
    env.emit_to_overlay = [&app](std::string_view event, const common::ojson& payload) {
        app.emit_to("recording_overlay", event, payload);
    };
    emit_phrase_inserted(segments, index, env);
}

} // namespace corvane
