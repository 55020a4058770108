#pragma once
// Making another downloaded model the active speech model: the body of the model-choice command and
// of the tray menu's model choice.
#include "common/result.h"
#include "shell/events.h"

#include <string>
#include <string_view>

namespace corvane {

class ModelManager;

// What the switch needs of the transcription manager: its loading flag and its load step.
class ModelSwitchTarget {
public:
    virtual ~ModelSwitchTarget() = default;
    // Sets the loading flag when it is clear and answers true; false when a load is running.
    virtual bool try_begin_loading() = 0;
    // Clears the loading flag and wakes every waiter.
    virtual void finish_loading() = 0;
    // Loads the model now, replacing the engine and emitting the loading events; the error is the
    // load step's own text.
    virtual common::Status load_model(const std::string& model_id) = 0;
    // Unloads a loaded engine whose model is not model_id.
    virtual void unload_other_model(std::string_view model_id) = 0;
};

// Stores the choice in the settings and, unless models are unloaded immediately after use, loads
// it at once; when they are, the previous model's engine is unloaded, so the next dictation never
// runs the model chosen before. Errors: "Model load already in progress", "Model not found: {id}",
// "Model not downloaded: {id}", or the load step's text (the previous selection is put back).
common::Status switch_active_model(ModelManager& models, ModelSwitchTarget& transcription, shell::EventEmitter& events,
                                   std::string_view model_id);

} // namespace corvane
