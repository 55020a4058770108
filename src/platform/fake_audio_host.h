#pragma once
// A scriptable audio host for tests: devices with names (or unreadable names), formats, rates and
// failures; capture streams whose buffers the test pushes and a thread of the stream delivers; a
// playback log; a mute switch. Thread-safe.
#include "platform/audio_host.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace corvane::platform {

struct FakeInputDevice {
    DeviceHandle handle;
    common::Result<StreamConfig> default_config = StreamConfig{1, 16000, SampleFormat::F32, std::nullopt};
    // Empty value: the default configuration's own range only.
    std::optional<common::Result<std::vector<ConfigRange>>> ranges;
    std::optional<std::string> build_error; // build_input_stream fails with this text
    std::optional<std::string> play_error;  // InputStream::play fails with this text
};

struct FakeOutputDevice {
    DeviceHandle handle;
    common::Result<StreamConfig> default_config = StreamConfig{2, 48000, SampleFormat::F32, std::nullopt};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
};

// One sound played to its end.
struct FakePlayback {
    std::string device_id;
    StreamConfig config;
    std::vector<float> samples; // interleaved, as handed to the stream
};

class FakeAudioHost final : public AudioHost {
public:
    FakeAudioHost();
    ~FakeAudioHost() override;

    // --- script -------------------------------------------------------------------------------
    void set_input_devices(std::vector<FakeInputDevice> devices);
    void set_default_input(std::optional<std::string> id); // by DeviceHandle::id
    void set_input_listing_error(std::optional<std::string> e);
    void set_output_devices(std::vector<FakeOutputDevice> devices);
    void set_default_output(std::optional<std::string> id);
    void set_output_listing_error(std::optional<std::string> e);
    void set_mute_error(std::optional<std::string> e);
    // From now on every question to the host fails as with a sound server that cannot be reached:
    // "Cannot connect to the sound server: {why}"; none: the server answers again.
    void set_server_unreachable(std::optional<std::string> why);
    void set_muted(bool muted);

    // Queues one buffer (raw interleaved bytes in the stream's format) for every playing stream of
    // the device; the stream's own thread delivers queued buffers in order.
    void push_input(const std::string& device_id, std::vector<std::byte> bytes);
    template <class T>
    void push_samples(const std::string& device_id, const std::vector<T>& samples) {
        std::vector<std::byte> b(samples.size() * sizeof(T));
        if (!b.empty()) std::memcpy(b.data(), samples.data(), b.size());
        push_input(device_id, std::move(b));
    }
    // Ends every playing stream of the device with a stream error, reported from the stream's
    // thread, as when the device or the sound server goes away: later input reaches them no more.
    void fail_streams(const std::string& device_id, const std::string& description);
    // While held, a capture stream that closes waits (it keeps playing) until closes are let go.
    void hold_stream_closes(bool held);

    // --- observations -------------------------------------------------------------------------
    // Waits (at most `limit`) until `n` streams of the device play; true when they do.
    bool wait_for_playing(const std::string& device_id, int n = 1,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until every queued buffer has been delivered.
    bool wait_delivered(std::chrono::milliseconds limit = std::chrono::seconds(10));
    int playing_streams(const std::string& device_id) const;
    int config_queries() const; // calls of default_input_config
    int server_contacts() const; // questions asked of the host (each one a connection to a real server)
    std::vector<StreamConfig> built_configs() const;
    std::vector<FakePlayback> playbacks() const;
    bool muted() const;
    std::vector<bool> mute_calls() const;

    // --- AudioHost ----------------------------------------------------------------------------
    common::Result<std::vector<DeviceHandle>> input_devices() override;
    common::Result<std::optional<DeviceHandle>> default_input_device() override;
    common::Result<StreamConfig> default_input_config(const DeviceHandle& device) override;
    common::Result<std::vector<ConfigRange>> supported_input_configs(const DeviceHandle& device) override;
    common::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceHandle& device,
                                                                    const StreamConfig& config,
                                                                    InputDataCallback data,
                                                                    StreamErrorCallback error) override;
    common::Result<std::vector<DeviceHandle>> output_devices() override;
    std::optional<DeviceHandle> default_output_device() override;
    common::Result<StreamConfig> default_output_config(const DeviceHandle& device) override;
    common::Result<std::unique_ptr<OutputStream>> build_output_stream(const DeviceHandle& device,
                                                                      const StreamConfig& config) override;
    common::Result<bool> default_output_muted() override;
    common::Status set_default_output_mute(bool mute) override;

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
};

} // namespace corvane::platform
