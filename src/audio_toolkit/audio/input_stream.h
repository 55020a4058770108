#pragma once
// Microphones and the capture stream of one microphone: the device listing, the choice of the input
// configuration (the device's own rate, a preferred sample format) remembered per device name, and
// the data callback that turns every captured buffer into one chunk of mono float samples.
#include "common/channel.h"
#include "common/result.h"
#include "platform/audio_host.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::audio_toolkit {

// What the data callback sends: the mono float samples of one captured buffer at the stream's rate,
// or, once after `eos_requested` was raised, the end-of-stream marker (no samples). The recorder
// sends a chunk with neither (wake_up) after each command, so that its worker, which waits for
// chunks, serves the command at once instead of at the next buffer.
struct AudioChunk {
    std::vector<float> samples;
    bool end_of_stream = false;
    static AudioChunk end() { return AudioChunk{{}, true}; }
    static AudioChunk wake_up() { return AudioChunk{{}, false}; }
    bool carries_sound() const { return !end_of_stream && !samples.empty(); }
};

struct CachedInputConfig {
    std::string device_name; // never empty
    platform::StreamConfig config;
};

// The configuration chosen last, shared by every stream a recorder opens.
struct InputConfigCache {
    std::mutex mu;
    std::optional<CachedInputConfig> entry;
    void clear() {
        std::lock_guard l(mu);
        entry.reset();
    }
};

struct InputDeviceInfo {
    std::string index; // "0", "1", ... in listing order
    std::string name;  // "Unknown" when unreadable
    platform::DeviceHandle device;
    bool is_default = false;
};

// The input devices in the host's order, or the host's error (listing, or asking for the default).
common::Result<std::vector<InputDeviceInfo>> list_input_devices(platform::AudioHost& host);

struct BuiltInputStream {
    std::unique_ptr<platform::InputStream> stream; // already playing; dropping it stops capture
    std::uint32_t sample_rate = 0;
};

// Chooses the device's configuration now (the queries a stream's build would make) and keeps it in
// the cache, so that the next stream on the device starts without asking for it. Opens no stream.
common::Status prepare_input_config(platform::AudioHost& host, const platform::DeviceHandle& device, InputConfigCache& cache);

// Chooses the configuration (from the cache when the device's name matches), builds and starts the
// stream. The chunk sender and the flag go to the data callback; on failure nothing is kept, so the
// chunk channel has no sender left. on_lost (optional) hears the stream's error (the device or the
// sound server went away) after it is logged.
common::Result<BuiltInputStream> build_input_stream(platform::AudioHost& host, common::Sender<AudioChunk> chunks,
                                                    const platform::DeviceHandle& device, InputConfigCache& cache,
                                                    std::shared_ptr<std::atomic<bool>> eos_requested,
                                                    platform::StreamErrorCallback on_lost = {});

} // namespace corvane::audio_toolkit
