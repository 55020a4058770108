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
// name); `name` is what users see and choose by, absent when the back end cannot give it. Names are
// distinct within a listing: a description that several devices share gets the device's id after
// it ("USB-Mic (alsa_input.usb-2)"), and `shared_name` then keeps the bare description.
struct DeviceHandle {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> shared_name = std::nullopt;
    bool operator==(const DeviceHandle&) const = default;
};

// The device's name, or an error when it cannot be read.
common::Result<std::string> device_name(const DeviceHandle& device);

// Gives every device whose name another one in the listing also has the name "{name} ({id})",
// keeping the bare name as its shared_name. Back ends call it on each listing.
void make_device_names_distinct(std::vector<DeviceHandle>& devices);

// The form a choice of `device` is stored in: its description with the sound server's name of it,
// "{description} ({id})" ("Unknown" for a device without a description). It keeps naming that
// device whatever devices come and go beside it.
std::string stored_device_choice(const DeviceHandle& device);

// A choice stored in the older form, a bare description, that names exactly one device of the
// listing: that device's choice in the stored form. None when the choice is in the stored form
// already, or when no device or more than one (twins) has that description.
std::optional<std::string> upgraded_device_choice(const std::vector<DeviceHandle>& devices, std::string_view choice);

// The device a stored choice names: the first whose name is the choice (byte for byte); else the
// device whose id the choice ends with, as "{name} ({id})" (a choice made while its name was
// shared: the device stays the chosen one whatever devices come and go beside it); else the first
// whose shared name is the choice (a bare description stored before names were made distinct);
// none otherwise.
std::optional<std::size_t> find_device_by_name(const std::vector<DeviceHandle>& devices, std::string_view choice);

// What every back end's error says first when the sound server cannot be reached (not running,
// refusing, or not answering within the connection time-out); the reason follows after ": ".
inline constexpr std::string_view kSoundServerUnreachable = "Cannot connect to the sound server";
// True when an error text (also one wrapped by its callers) says that the sound server could not be
// reached: asking again, or asking for another device, would only wait the same time-out again.
bool is_sound_server_error(std::string_view text);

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
    // Returns once no data callback of the stream runs: every buffer handed to the stream's
    // callback before the call has been taken by it. Buffers that come later go to the callback
    // after the return. Called from any thread but the callback's.
    virtual void settle() = 0;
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
    // None when the server has no input device; an error when the server cannot be asked.
    virtual common::Result<std::optional<DeviceHandle>> default_input_device() = 0;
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
