#include "managers/transcription/model_state_event.h"

namespace corvane {

common::ojson ModelStateEvent::to_json() const {
    common::ojson j;
    j["event_type"] = event_type;
    j["model_id"] = common::json_opt(model_id);
    j["model_name"] = common::json_opt(model_name);
    j["error"] = common::json_opt(error);
    return j;
}

void emit_model_state(shell::EventEmitter& events, const ModelStateEvent& event) {
    events.emit(kModelStateChangedEvent, event.to_json());
}

} // namespace corvane
