#include "managers/model/model_switch.h"

#include "common/log.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/model_state_event.h"
#include "settings/settings.h"

#include <fmt/core.h>

namespace corvane {

namespace {

// Clears the loading flag on every way out.
class LoadingGuard {
public:
    explicit LoadingGuard(ModelSwitchTarget& t) : t_(t) {}
    ~LoadingGuard() { t_.finish_loading(); }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

private:
    ModelSwitchTarget& t_;
};

} // namespace

common::Status switch_active_model(ModelManager& models, ModelSwitchTarget& transcription, shell::EventEmitter& events,
                                   std::string_view model_id) {
    if (!transcription.try_begin_loading()) return common::err("Model load already in progress");
    LoadingGuard guard(transcription);

    auto info = models.get_model_info(model_id);
    if (!info) return common::err(fmt::format("Model not found: {}", model_id));
    if (!info->is_downloaded) return common::err(fmt::format("Model not downloaded: {}", model_id));

    std::string previous_model;
    bool previous_onboarding = false;
    ModelUnloadTimeout unload = ModelUnloadTimeout::Min5;
    // The choice is written before anything follows it: one the disk cannot keep is the answer, and
    // the selection stays as stored.
    if (auto saved = save_settings([&](AppSettings& s) {
            previous_model = s.selected_model;
            previous_onboarding = s.onboarding_completed;
            unload = s.model_unload_timeout;
            s.selected_model = std::string(model_id);
            s.onboarding_completed = true;
        });
        !saved)
        return saved;

    if (unload == ModelUnloadTimeout::Immediately) {
        transcription.unload_other_model(model_id);
        emit_model_state(events, ModelStateEvent{"selection_changed", info->id, info->name, std::nullopt});
        common::log::info(kLogTarget, "Model selection changed to {} (not loading \u2014 unload set to Immediately).", model_id);
        return {};
    }

    auto loaded = transcription.load_model(std::string(model_id));
    if (loaded) return {};
    if (auto restored = save_settings([&](AppSettings& s) {
            s.selected_model = previous_model;
            s.onboarding_completed = previous_onboarding;
        });
        !restored)
        return common::err(fmt::format("{}; the model stays chosen: {}", loaded.error(), restored.error()));
    return loaded;
}

} // namespace corvane
