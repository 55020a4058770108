#include "managers/audio/microphone_choice.h"

#include "audio_toolkit/audio/input_stream.h"
#include "common/debug_fmt.h"
#include "common/log.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string took(SteadyClock::time_point since) {
    return common::debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - since));
}

} // namespace

bool lid_is_closed() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/acpi/button/lid", ec)) {
        std::ifstream in(entry.path() / "state");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("closed") != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> chosen_microphone(const AppSettings& settings, const std::function<bool()>& is_clamshell) {
    if (settings.clamshell_microphone) {
        auto t0 = SteadyClock::now();
        bool clamshell = is_clamshell && is_clamshell();
        common::log::debug(kLogTarget, "device resolve: clamshell_check={} (clamshell={})", took(t0), clamshell);
        if (clamshell) return settings.clamshell_microphone;
    }
    return settings.selected_microphone;
}

common::Result<std::optional<platform::DeviceHandle>> resolve_input_device(platform::AudioHost& host, DeviceCache& cache,
                                                                           const std::optional<std::string>& chosen) {
    if (!chosen) {
        common::log::debug(kLogTarget, "device resolve: no mic configured -> system default");
        return std::nullopt;
    }
    const std::string& wanted = *chosen;
    {
        std::lock_guard l(cache.mu);
        if (cache.entry && cache.entry->first == wanted) {
            common::log::debug(kLogTarget, "device resolve: cache hit for '{}'", wanted);
            return cache.entry->second;
        }
    }
    auto t0 = SteadyClock::now();
    std::optional<platform::DeviceHandle> found;
    auto devices = audio_toolkit::list_input_devices(host);
    if (!devices && platform::is_sound_server_error(devices.error())) return std::unexpected(devices.error());
    if (!devices) {
        common::log::debug(kLogTarget, "Failed to list devices, using default: {}", devices.error());
    } else {
        std::vector<platform::DeviceHandle> handles;
        for (auto& d : *devices) handles.push_back(std::move(d.device));
        if (auto i = platform::find_device_by_name(handles, wanted)) found = std::move(handles[*i]);
    }
    common::log::debug(kLogTarget, "device resolve: enumerate={} (found={})", took(t0), found.has_value());
    if (found) {
        std::lock_guard l(cache.mu);
        cache.entry = std::pair{wanted, *found};
    }
    return found;
}

common::Result<std::optional<platform::DeviceHandle>> resolve_input_device(platform::AudioHost& host, DeviceCache& cache,
                                                                           const AppSettings& settings,
                                                                           const std::function<bool()>& is_clamshell) {
    return resolve_input_device(host, cache, chosen_microphone(settings, is_clamshell));
}

common::Result<std::optional<MicrophoneSubstitute>> find_microphone_substitute(platform::AudioHost& host,
                                                                               const AppSettings& settings,
                                                                               const std::function<bool()>& is_clamshell) {
    auto wanted = chosen_microphone(settings, is_clamshell);
    if (!wanted) return std::nullopt;
    auto devices = audio_toolkit::list_input_devices(host);
    if (!devices) return std::unexpected(devices.error());
    std::vector<platform::DeviceHandle> handles;
    for (const auto& d : *devices) handles.push_back(d.device);
    if (platform::find_device_by_name(handles, *wanted)) return std::nullopt;
    MicrophoneSubstitute substitute{*wanted, std::nullopt};
    for (const auto& d : *devices)
        if (d.is_default) substitute.used = d.name;
    return substitute;
}

} // namespace corvane
