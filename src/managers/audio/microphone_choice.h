#pragma once
// Which microphone dictation records from: the one the settings choose (clamshell_microphone while
// the lid is closed, else selected_microphone), found among the input devices by the choice stored
// (platform::find_device_by_name: the Dictation page stores a device's description with the sound
// server's name of it; a name stored before still finds its device), or the system default when
// none is chosen. A chosen
// microphone that is not there is replaced by the system default, and that is never silent: the
// manager and the Dictation page name both (MicrophoneSubstitute).
#include "common/result.h"
#include "platform/audio_host.h"
#include "settings/settings.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

// The last named microphone found by enumeration (never the system default).
struct DeviceCache {
    std::mutex mu;
    std::optional<std::pair<std::string, platform::DeviceHandle>> entry;
};

// Whether the laptop's lid is closed (ACPI lid state).
bool lid_is_closed();

// The stored name of the microphone the settings choose now; none: the system default.
std::optional<std::string> chosen_microphone(const AppSettings& settings, const std::function<bool()>& is_clamshell);

// The device of the chosen microphone, by its stored name (from the cache when it holds that name);
// none means the system default: none is chosen, or no present device has that name. A listing
// that fails counts as not found, except when the sound server cannot be reached: that error is
// returned, since opening the default would only wait for the server again.
common::Result<std::optional<platform::DeviceHandle>> resolve_input_device(platform::AudioHost& host, DeviceCache& cache,
                                                                           const std::optional<std::string>& wanted);
// The same for the microphone the settings choose.
common::Result<std::optional<platform::DeviceHandle>> resolve_input_device(platform::AudioHost& host, DeviceCache& cache,
                                                                           const AppSettings& settings,
                                                                           const std::function<bool()>& is_clamshell);

// A chosen microphone that is not there, and the one recorded from in its place.
struct MicrophoneSubstitute {
    std::string chosen;              // the stored choice
    std::optional<std::string> used; // the system default's name; none: there is no microphone at all
    bool operator==(const MicrophoneSubstitute&) const = default;
};

// Asks the sound server now: none while the chosen microphone is there (or none is chosen).
common::Result<std::optional<MicrophoneSubstitute>> find_microphone_substitute(platform::AudioHost& host,
                                                                               const AppSettings& settings,
                                                                               const std::function<bool()>& is_clamshell);

} // namespace corvane
