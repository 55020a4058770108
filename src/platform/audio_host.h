#pragma once
// The audio facilities of the operating system: input and output devices with their names, the
// default devices, capture streams that hand over buffers in the device's own format, playback that
// waits until the sound has been heard, and the mute switch of the default playback endpoint.
// Back ends: PulseAudio (pulse_audio_host.h, also serves PipeWire) and a scriptable fake
// (fake_audio_host.h) for tests.
#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Sample encodings a device may report. Capture handles I8, I16, I32, U8 and F32.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat f);
// Bytes per sample (I24: 3).
std::size_t sample_format_bytes(SampleFormat f);

struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool operator==(const BufferSizeRange&) const = default;
};

// A stream configuration: interleaved frames of `channels` samples at `sample_rate`.
// buffer_size travels with the configuration and is informational only: streams are always opened
// with the back end's own buffer size.
struct StreamConfig {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size;
    bool operator==(const StreamConfig&) const = default;
};

// One supported range of input configurations, rates inclusive.
struct ConfigRange {
    std::uint16_t channels = 1;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    std::optional<BufferSizeRange> buffer_size;
    SampleFormat sample_format = SampleFormat::F32;
};

// A device as a back end knows it. `id` is the back end's own key (a PulseAudio source or sink
// name); `name` is what users see and choose by, absent when the back end cannot give it.
struct DeviceHandle {
    std::string id;
    std::optional<std::string> name;
    bool operator==(const DeviceHandle&) const = default;
};

// The device's name, or an error when it cannot be read.
common::Result<std::string> device_name(const DeviceHandle& device);

// Called on the back end's capture thread once per captured buffer with its interleaved samples in
// the stream's sample format (native byte order).
using InputDataCallback = std::function<void(std::span<const std::byte> interleaved)>;
// Called on the same thread when the stream reports an error; capture may have ended.
using StreamErrorCallback = std::function<void(const std::string& description)>;

// A built capture stream. Buffers flow after play(); destroying the stream stops capture and
// releases both callbacks (no callback runs after the destructor returns).
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual common::Status play() = 0;
};

// An open playback stream on one device with one configuration.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Plays interleaved float samples (channels and rate of the stream's configuration) and returns
    // when they have been played to the end, or with the first error.
    virtual common::Status play_to_end(std::span<const float> interleaved) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;

    // Capture endpoints in the back end's order (monitors of playback devices are not inputs).
    virtual common::Result<std::vector<DeviceHandle>> input_devices() = 0;
    virtual std::optional<DeviceHandle> default_input_device() = 0;
    virtual common::Result<StreamConfig> default_input_config(const DeviceHandle& device) = 0;
    virtual common::Result<std::vector<ConfigRange>> supported_input_configs(const DeviceHandle& device) = 0;
    virtual common::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceHandle& device,
                                                                            const StreamConfig& config,
                                                                            InputDataCallback data,
                                                                            StreamErrorCallback error) = 0;

    // Playback devices in the back end's order.
    virtual common::Result<std::vector<DeviceHandle>> output_devices() = 0;
    virtual std::optional<DeviceHandle> default_output_device() = 0;
    virtual common::Result<StreamConfig> default_output_config(const DeviceHandle& device) = 0;
    virtual common::Result<std::unique_ptr<OutputStream>> build_output_stream(const DeviceHandle& device,
                                                                              const StreamConfig& config) = 0;

    // The mute switch of the default playback endpoint.
    virtual common::Result<bool> default_output_muted() = 0;
    virtual common::Status set_default_output_mute(bool mute) = 0;
};

// The process-wide host of this platform (PulseAudio), created on first use.
std::shared_ptr<AudioHost> default_audio_host();

} // namespace corvane::platform
