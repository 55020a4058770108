#include "audio_feedback/audio_feedback.h"

#include "common/files.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"

#include <sndfile.h>
#include <soxr.h>

#include <fmt/core.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace corvane::audio_feedback {
namespace {

using common::err;

struct Decoded {
    std::vector<float> samples; // interleaved
    int channels = 1;
    int rate = 0;
};

// Opens and decodes the file (its format is found by probing).
common::Result<Decoded> decode(const std::filesystem::path& path) {
    // Custom sounds live in the data folder: whatever stands there must not block the player.
    auto file = common::open_regular_file(path, common::Links::Follow);
    if (!file) {
        const auto& e = file.error();
        if (e.os_error != 0) return err(fmt::format("{} (os error {})", std::strerror(e.os_error), e.os_error));
        return err(e.text);
    }
    SF_INFO info{};
    SNDFILE* f = sf_open_fd(file->fd(), SFM_READ, &info, 0);
    if (!f) return err(sf_strerror(nullptr));
    Decoded d;
    d.channels = info.channels;
    d.rate = info.samplerate;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 || info.frames > 48000LL * 600) {
        sf_close(f);
        return err("unsupported sound file");
    }
    d.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(f, d.samples.data(), info.frames);
    sf_close(f);
    d.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * static_cast<std::size_t>(info.channels));
    return d;
}

std::vector<float> remix(const std::vector<float>& in, int from, int to) {
    if (from == to) return in;
    const std::size_t frames = in.size() / static_cast<std::size_t>(from);
    std::vector<float> out(frames * static_cast<std::size_t>(to));
    for (std::size_t f = 0; f < frames; ++f) {
        const float* src = in.data() + f * from;
        float* dst = out.data() + f * to;
        if (to == 1) {
            float sum = 0.0f;
            for (int c = 0; c < from; ++c) sum += src[c];
            dst[0] = sum / static_cast<float>(from);
        } else {
            for (int c = 0; c < to; ++c) dst[c] = from == 1 ? src[0] : src[c % from];
        }
    }
    return out;
}

common::Result<std::vector<float>> resample(const std::vector<float>& in, int channels, int from, std::uint32_t to) {
    if (static_cast<std::uint32_t>(from) == to || in.empty()) return in;
    const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
    const std::size_t cap = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * to / from)) + 16;
    std::vector<float> out(cap * static_cast<std::size_t>(channels));
    std::size_t done = 0;
    auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    auto quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = soxr_oneshot(from, to, static_cast<unsigned>(channels), in.data(), frames, nullptr, out.data(),
                                  cap, &done, &io, &quality, nullptr);
    if (e) return err(fmt::format("cannot convert the sound's sample rate: {}", e));
    out.resize(done * static_cast<std::size_t>(channels));
    return out;
}

common::Result<platform::DeviceHandle> choose_output_device(platform::AudioHost& host,
                                                           const std::optional<std::string>& selected) {
    auto default_device = [&]() -> common::Result<platform::DeviceHandle> {
        auto d = host.default_output_device();
        if (!d) return err("no default output device is available");
        return *d;
    };
    if (!selected || *selected == "Default") {
        common::log::debug(kLogTarget, "Using default device");
        return default_device();
    }
    auto devices = host.output_devices();
    if (!devices) return std::unexpected(devices.error());
    const auto found = platform::find_device_by_name(*devices, *selected);
    // A device whose name cannot be read before the one chosen ends the playback.
    for (std::size_t i = 0; i < found.value_or(devices->size()); ++i)
        if (auto name = platform::device_name((*devices)[i]); !name) return std::unexpected(name.error());
    if (found) return (*devices)[*found];
    common::log::warn(kLogTarget, "Device '{}' not found, using default device", *selected);
    return default_device();
}

void log_failure(const std::filesystem::path& path, const std::string& error) {
    common::log::error(kLogTarget, "Failed to play sound '{}': {}", common::utf8_lossy(path.native()), error);
}

} // namespace

std::optional<std::filesystem::path> resolve_feedback_sound_path(const AudioEnv& env, SoundTheme theme, SoundType type) {
    if (type == SoundType::ExpanderDing) return env.dirs.resource("resources/expand.wav");
    const bool start = type == SoundType::Start;
    if (theme == SoundTheme::Custom) {
        if (!env.dirs.data_dir) return std::nullopt;
        return *env.dirs.data_dir / (start ? "custom_start.wav" : "custom_stop.wav");
    }
    const char* word = theme == SoundTheme::Marimba ? "marimba" : "pop";
    return env.dirs.resource(start ? fmt::format("resources/{}_start.wav", word) : fmt::format("resources/{}_stop.wav", word));
}

common::Status play_wav_on_output_device(const AudioEnv& env, const std::filesystem::path& path) {
    auto settings = env.settings();
    auto device = choose_output_device(*env.host, settings.selected_output_device);
    if (!device) return std::unexpected(device.error());
    auto config = env.host->default_output_config(*device);
    if (!config) return std::unexpected(config.error());
    auto stream = env.host->build_output_stream(*device, *config);
    if (!stream) return std::unexpected(stream.error());
    auto decoded = decode(path);
    if (!decoded) return std::unexpected(decoded.error());
    const int channels = std::max<int>(1, config->channels);
    auto samples = remix(decoded->samples, decoded->channels, channels);
    auto converted = resample(samples, channels, decoded->rate, config->sample_rate);
    if (!converted) return std::unexpected(converted.error());
    const float gain = settings.audio_feedback_volume;
    for (float& s : *converted) s *= gain;
    return (*stream)->play_to_end(*converted);
}

void play_sound_file(const AudioEnv& env, const std::filesystem::path& path) {
    if (auto r = play_wav_on_output_device(env, path); !r) log_failure(path, r.error());
}

void spawn_feedback_sound_thread(AudioEnv env, std::filesystem::path path) {
    common::spawn_named("corvane-sound", kLogTarget, [env = std::move(env), path = std::move(path)] {
        try {
            play_sound_file(env, path);
        } catch (const std::exception& e) {
            log_failure(path, e.what());
        }
    }).detach();
}

void play_feedback_sound_blocking(const AudioEnv& env) {
    auto settings = env.settings();
    if (!settings.audio_feedback) return;
    if (auto path = resolve_feedback_sound_path(env, settings.sound_theme, SoundType::Start)) play_sound_file(env, *path);
}

} // namespace corvane::audio_feedback
