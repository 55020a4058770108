#pragma once
// IPC command get_available_accelerators: which compute accelerators the settings page may offer.
#include "common/json_out.h"
#include "common/result.h"

#include "managers/transcription/accelerators.h"

#include <functional>

namespace corvane::commands {

// Runs `build` on the blocking pool and waits for it (the caller is a task of the asynchronous
// runtime); answers its record as JSON. When the work fails instead of answering, the error is
// "get_available_accelerators panicked: {}" with the failure's description.
common::Result<common::ojson> get_available_accelerators(
    const std::function<AvailableAccelerators()>& build = build_available_accelerators);

} // namespace corvane::commands
