#pragma once
// The PulseAudio back end of the audio host (libpulse; PipeWire answers the same protocol).
// The queries (devices, defaults, configurations, the output mute) share one connection, opened by
// the first of them and kept, so that a query is a round trip, not a connection of its own; a
// connection the server dropped (a restarted server) or left a request unanswered on (a hung one)
// is replaced by the next query. Every stream owns its connection and its mainloop thread. Every
// wait on the server is bounded, and a server that does not answer in time is reported as not
// reachable (kSoundServerUnreachable).
#include "platform/audio_host.h"

#include <chrono>
#include <optional>
#include <string>

namespace corvane::platform {

struct PulseAudioOptions {
    // Server address ("unix:/run/user/1000/pulse/native"); none: libpulse's own choice
    // ($PULSE_SERVER, then the per-user runtime folder).
    std::optional<std::string> server;
    std::string client_name = "Vemtra";
    // Bound on connecting and on each request to the server.
    std::chrono::milliseconds timeout = std::chrono::seconds(5);
    // Capture buffer length asked of the server.
    std::chrono::milliseconds capture_fragment = std::chrono::milliseconds(10);
    // A capture stream that has delivered nothing for this long is reported lost: a server that
    // hangs keeps the connection open but sends nothing and says nothing.
    std::chrono::milliseconds capture_stall = std::chrono::milliseconds(1000);
};

std::shared_ptr<AudioHost> make_pulse_audio_host(PulseAudioOptions options = {});

} // namespace corvane::platform
