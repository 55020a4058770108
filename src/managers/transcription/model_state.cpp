#include "managers/transcription/model_state.h"

#include "shell/events.h"

namespace corvane {

common::ojson model_state_event_json(const ModelStateEvent& event) {
    common::ojson j = common::ojson::object();
    j["event_type"] = event.event_type;
    j["model_id"] = common::json_opt(event.model_id);
    j["model_name"] = common::json_opt(event.model_name);
    j["error"] = common::json_opt(event.error);
    return j;
}

void emit_model_state(shell::EventEmitter* events, const ModelStateEvent& event) {
    if (events) events->emit(kModelStateChanged, model_state_event_json(event));
}

} // namespace corvane
