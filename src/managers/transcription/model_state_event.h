#pragma once
// The payload of "model-state-changed": what happened to the loaded model.
#include "common/json_out.h"
#include "shell/events.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kModelStateChangedEvent = "model-state-changed";

struct ModelStateEvent {
    // "loading_started", "loading_completed", "loading_failed", "unloaded" or "selection_changed".
    std::string event_type;
    std::optional<std::string> model_id;
    std::optional<std::string> model_name;
    std::optional<std::string> error;

    // {"event_type", "model_id", "model_name", "error"}, absent values as null.
    common::ojson to_json() const;
    bool operator==(const ModelStateEvent&) const = default;
};

// Emits the event to every window.
void emit_model_state(shell::EventEmitter& events, const ModelStateEvent& event);

} // namespace corvane
