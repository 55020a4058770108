#pragma once
// "model-state-changed": every change of the loaded or selected speech model, to every window.
#include "common/json_out.h"

#include <optional>
#include <string>

namespace corvane {

namespace shell {
class EventEmitter;
}

// event_type is one of "loading_started", "loading_completed", "loading_failed", "unloaded",
// "selection_changed"; absent values are written as null.
struct ModelStateEvent {
    std::string event_type;
    std::optional<std::string> model_id;
    std::optional<std::string> model_name;
    std::optional<std::string> error;

    bool operator==(const ModelStateEvent&) const = default;
};

inline constexpr const char* kModelStateChanged = "model-state-changed";

// {"event_type", "model_id", "model_name", "error"} in that order.
common::ojson model_state_event_json(const ModelStateEvent& event);

// Emits the event to every window; nothing happens without an emitter. Delivery failures are the
// emitter's and are not reported.
void emit_model_state(shell::EventEmitter* events, const ModelStateEvent& event);

} // namespace corvane
