#pragma once
// The mute switch of the system's default playback endpoint. Failures are silent: the endpoint
// keeps its state.
#include "platform/audio_host.h"

#include <optional>

namespace corvane {

void set_output_mute(platform::AudioHost& host, bool mute);
// The endpoint's state now; none when it cannot be read.
std::optional<bool> output_muted(platform::AudioHost& host);

} // namespace corvane
