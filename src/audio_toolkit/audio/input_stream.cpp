#include "audio_toolkit/audio/input_stream.h"

#include "common/debug_fmt.h"
#include "common/log.h"

#include <fmt/core.h>

#include <chrono>
#include <cstring>

namespace corvane::audio_toolkit {
namespace {

using common::err;
using common::Result;
using platform::SampleFormat;
using platform::StreamConfig;
using SteadyClock = std::chrono::steady_clock;

int format_rank(SampleFormat f) {
    switch (f) {
    case SampleFormat::F32: return 4;
    case SampleFormat::I16: return 3;
    case SampleFormat::I32: return 2;
    default: return 1;
    }
}

template <class T>
T load(const std::byte* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <SampleFormat F>
float sample_at(const std::byte* base, std::size_t i) {
    if constexpr (F == SampleFormat::F32) return load<float>(base + i * 4);
    if constexpr (F == SampleFormat::I16) return static_cast<float>(load<std::int16_t>(base + i * 2)) / 32768.0f;
    if constexpr (F == SampleFormat::I32)
        return static_cast<float>(load<std::int32_t>(base + i * 4)) * (1.0f / 2147483648.0f);
    if constexpr (F == SampleFormat::I8) return static_cast<float>(load<std::int8_t>(base + i)) / 128.0f;
    if constexpr (F == SampleFormat::U8)
        return (static_cast<float>(load<std::uint8_t>(base + i)) - 128.0f) / 128.0f;
}

// What the data callback of one stream owns.
struct CaptureCallbackState {
    common::Sender<AudioChunk> chunks;
    std::vector<float> scratch;
    std::shared_ptr<std::atomic<bool>> eos_requested;
    std::size_t channels = 1;
    bool eos_sent = false;

    template <SampleFormat F>
    void on_buffer(std::span<const std::byte> bytes) {
        if (eos_requested->load()) {
            if (!eos_sent) {
                chunks.send(AudioChunk::end());
                eos_sent = true;
            }
            return;
        }
        eos_sent = false;
        scratch.clear();
        const std::size_t n = bytes.size() / platform::sample_format_bytes(F);
        const std::byte* base = bytes.data();
        if (channels == 1) {
            for (std::size_t i = 0; i < n; ++i) scratch.push_back(sample_at<F>(base, i));
        } else {
            const std::size_t whole = n - n % channels;
            const float divisor = static_cast<float>(channels);
            for (std::size_t i = 0; i < whole; i += channels) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels; ++c) sum += sample_at<F>(base, i + c);
                scratch.push_back(sum / divisor);
            }
        }
        if (!chunks.send(AudioChunk{std::vector<float>(scratch.begin(), scratch.end()), false}))
            common::log::error(kLogTarget, "Failed to send samples");
    }
};

template <SampleFormat F>
platform::InputDataCallback make_data_callback(std::shared_ptr<CaptureCallbackState> state) {
    return [state = std::move(state)](std::span<const std::byte> bytes) { state->on_buffer<F>(bytes); };
}

std::string rate_debug(std::uint32_t rate) { return fmt::format("SampleRate({})", rate); }

std::string name_outcome(const platform::DeviceHandle& device) {
    auto name = platform::device_name(device);
    if (name) return fmt::format("Ok({})", common::debug_str(*name));
    return fmt::format("Err({})", name.error());
}

} // namespace

Result<std::vector<InputDeviceInfo>> list_input_devices(platform::AudioHost& host) {
    std::optional<std::string> default_name;
    auto default_device = host.default_input_device();
    if (!default_device) return std::unexpected(default_device.error());
    if (*default_device) {
        if (auto n = platform::device_name(**default_device)) default_name = *n;
    }
    auto devices = host.input_devices();
    if (!devices) return std::unexpected(devices.error());
    std::vector<InputDeviceInfo> out;
    out.reserve(devices->size());
    for (std::size_t i = 0; i < devices->size(); ++i) {
        auto& d = (*devices)[i];
        auto n = platform::device_name(d);
        std::string name = n ? *n : "Unknown";
        bool is_default = default_name && *default_name == name;
        out.push_back({std::to_string(i), std::move(name), std::move(d), is_default});
    }
    return out;
}

namespace {

struct ChosenConfig {
    std::string device_name; // empty when it cannot be read
    StreamConfig config;
    bool cached = false; // taken from the cache
};

// The configuration choice: the cached one when the device's name matches, else the device's own
// rate with the best-ranked sample format of a range that holds it.
Result<ChosenConfig> choose_input_config(platform::AudioHost& host, const platform::DeviceHandle& device,
                                         InputConfigCache& cache) {
    auto name_result = platform::device_name(device);
    ChosenConfig chosen{name_result ? *name_result : std::string(), {}, false};
    {
        std::lock_guard l(cache.mu);
        if (cache.entry && !chosen.device_name.empty() && cache.entry->device_name == chosen.device_name) {
            chosen.config = cache.entry->config;
            chosen.cached = true;
            return chosen;
        }
    }
    auto def = host.default_input_config(device);
    if (!def) return err(fmt::format("Failed to fetch preferred config: {}", def.error()));
    const std::uint32_t rate = def->sample_rate;
    auto ranges = host.supported_input_configs(device);
    if (!ranges) {
        common::log::warn(kLogTarget, "Could not enumerate input configs ({}), using device default", ranges.error());
        chosen.config = *def;
        return chosen;
    }
    const platform::ConfigRange* best = nullptr;
    for (const auto& r : *ranges) {
        if (r.min_sample_rate > rate || rate > r.max_sample_rate) continue;
        if (!best || format_rank(r.sample_format) > format_rank(best->sample_format)) best = &r;
    }
    if (!best) {
        common::log::warn(kLogTarget, "No supported config matched device default rate {}, using default config",
                          rate_debug(rate));
        chosen.config = *def;
    } else {
        chosen.config = StreamConfig{best->channels, rate, best->sample_format, best->buffer_size};
    }
    return chosen;
}

void remember(InputConfigCache& cache, const ChosenConfig& chosen) {
    if (chosen.cached || chosen.device_name.empty()) return;
    std::lock_guard l(cache.mu);
    cache.entry = CachedInputConfig{chosen.device_name, chosen.config};
}

} // namespace

common::Status prepare_input_config(platform::AudioHost& host, const platform::DeviceHandle& device, InputConfigCache& cache) {
    auto chosen = choose_input_config(host, device, cache);
    if (!chosen) return std::unexpected(chosen.error());
    remember(cache, *chosen);
    return {};
}

Result<BuiltInputStream> build_input_stream(platform::AudioHost& host, common::Sender<AudioChunk> chunks,
                                            const platform::DeviceHandle& device, InputConfigCache& cache,
                                            std::shared_ptr<std::atomic<bool>> eos_requested,
                                            platform::StreamErrorCallback on_lost) {
    auto t0 = SteadyClock::now();
    auto chosen = choose_input_config(host, device, cache);
    if (!chosen) return std::unexpected(chosen.error());
    const StreamConfig& config = chosen->config;
    const bool cached = chosen->cached;
    auto fetch_config = SteadyClock::now() - t0;

    // Build and start.
    if (common::log::enabled(common::log::Level::Info, kLogTarget))
        common::log::info(kLogTarget, "Using device: {}\nSample rate: {}\nChannels: {}\nFormat: {}",
                          name_outcome(device), config.sample_rate, config.channels,
                          platform::sample_format_name(config.sample_format));

    auto t1 = SteadyClock::now();
    auto state = std::make_shared<CaptureCallbackState>();
    state->chunks = std::move(chunks);
    state->eos_requested = eos_requested;
    state->channels = config.channels == 0 ? 1 : config.channels;
    platform::InputDataCallback data;
    switch (config.sample_format) {
    case SampleFormat::I8: data = make_data_callback<SampleFormat::I8>(state); break;
    case SampleFormat::I16: data = make_data_callback<SampleFormat::I16>(state); break;
    case SampleFormat::I32: data = make_data_callback<SampleFormat::I32>(state); break;
    case SampleFormat::U8: data = make_data_callback<SampleFormat::U8>(state); break;
    case SampleFormat::F32: data = make_data_callback<SampleFormat::F32>(state); break;
    default:
        return err(fmt::format("Unsupported sample format: {}", platform::sample_format_name(config.sample_format)));
    }
    state.reset(); // the callback owns it now
    auto on_error = [on_lost = std::move(on_lost)](const std::string& description) {
        common::log::error(kLogTarget, "Stream error: {}", description);
        if (on_lost) on_lost(description);
    };
    auto stream = host.build_input_stream(device, config, std::move(data), on_error);
    if (!stream) return err(fmt::format("Failed to build input stream: {}", stream.error()));
    auto build_stream = SteadyClock::now() - t1;

    auto t2 = SteadyClock::now();
    if (auto played = (*stream)->play(); !played)
        return err(fmt::format("Failed to start microphone stream: {}", played.error()));
    auto play = SteadyClock::now() - t2;

    if (common::log::enabled(common::log::Level::Debug, kLogTarget))
        common::log::debug(kLogTarget, "mic worker init: fetch_config={} (cached={}) build_stream={} play={}",
                           common::debug_duration(fetch_config), cached, common::debug_duration(build_stream),
                           common::debug_duration(play));

    remember(cache, *chosen);
    return BuiltInputStream{std::move(*stream), config.sample_rate};
}

} // namespace corvane::audio_toolkit
