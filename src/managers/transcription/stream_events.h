#pragma once
// The payloads of the two live-stream events the recording overlay listens to.
#include "ipc/types.h"

#include <optional>
#include <string>

namespace corvane {

// Live transcription snapshot emitted to the overlay during a streaming run: `committed` is the
// append-only, flicker-free prefix; `tentative` is the volatile suffix the model may still rewrite.
struct StreamTextEvent {
    std::string committed;
    std::string tentative;
    bool operator==(const StreamTextEvent&) const = default;
};

// Phase of the streaming overlay card. The overlay starts in Listening by itself; the native side
// only sends the switch to Working (finalizing or post-processing: show a spinner).
enum class StreamPhase { Listening, Working };
// What the working spinner says.
enum class StreamWorkKind { Transcribing, Polishing };

// Switches the streaming overlay to a working spinner; `kind` is present when `phase` is Working.
struct StreamPhaseEvent {
    StreamPhase phase = StreamPhase::Working;
    std::optional<StreamWorkKind> kind;
    bool operator==(const StreamPhaseEvent&) const = default;
};

} // namespace corvane

VEMTRA_IPC_RECORD(corvane::StreamTextEvent, committed, tentative)
VEMTRA_IPC_ENUM(corvane::StreamPhase, "listening", "working")
VEMTRA_IPC_ENUM(corvane::StreamWorkKind, "transcribing", "polishing")
VEMTRA_IPC_OPTIONAL_FIELDS(corvane::StreamPhaseEvent, "kind")
VEMTRA_IPC_RECORD(corvane::StreamPhaseEvent, phase, kind)
