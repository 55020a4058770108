#pragma once
// The sound server's own capture start-up, as a bare PulseAudio client meets it: connect to the
// server, make a capture stream on a source (10 ms fragments, as the program asks for) and wait
// for its first sound. No recording program can have sound sooner after deciding to record; what
// a program takes beyond this is its own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct BareRecording {
    std::chrono::microseconds startup; // from the start of the connection to the first captured bytes
    std::vector<std::uint8_t> sound;   // what it captured from then on: signed 16-bit, 48 kHz, stereo
    // Its stop, once it has the sound: from the decision to stop to the server's answer that the
    // stream is stopped (corked), when every byte captured before is in the client's hands. What a
    // recording program's stop cannot do with less.
    std::chrono::microseconds stop{0};
};

// A bare client that starts now and captures `length` of sound; none when the server or the source
// does not answer within `limit`. The first call of a process connects once beforehand, so that
// libpulse's first use in the calling process is not counted as the server's.
std::optional<BareRecording> bare_capture(const std::string& server_address, std::chrono::milliseconds length,
                                          const std::string& source = "testsrc",
                                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// Its stop alone (bare_capture of 100 ms, then the stop).
std::optional<std::chrono::microseconds> bare_capture_stop(const std::string& server_address, const std::string& source = "testsrc",
                                                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// Its start-up alone (bare_capture of its first bytes).
std::optional<std::chrono::microseconds> bare_capture_startup(const std::string& server_address,
                                                             const std::string& source = "testsrc",
                                                             std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace test_support
