#pragma once
// The audio pieces behind the settings page: device lists, the custom-sound check, the test sound,
// the microphone-permission record and the microphone test's level event.
#include "audio_toolkit/audio_env.h"
#include "common/json_out.h"
#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::commands {

// One entry of a device list: {"index", "name", "is_default"}.
struct AudioDevice {
    std::string index; // position in the listing ("0", "1", ...) or "default"
    std::string name;
    bool is_default = false;
};
common::ojson to_json(const AudioDevice& d);
common::ojson to_json(const std::vector<AudioDevice>& list);

// {"index": "default", "name": "Default", "is_default": true}, then the devices in the host's order.
// Errors: "Failed to list audio devices: {}" / "Failed to list output devices: {}".
common::Result<common::ojson> get_available_microphones(platform::AudioHost& host);
common::Result<common::ojson> get_available_output_devices(platform::AudioHost& host);

// Whether custom_{kind}.wav exists in the application data folder (false when the folder is unknown).
bool custom_sound_exists(const AppDirs& dirs, std::string_view kind);
// {"start": bool, "stop": bool}
common::ojson check_custom_sounds(const AppDirs& dirs);

// Plays the start ("start") or stop ("stop") sound of the current theme to its end, whatever
// audio_feedback says; anything else is a warning. Always answers null.
common::ojson play_test_sound(const AudioEnv& env, std::string_view sound_type);

// The microphone consent record: each value "deny" -> denied, "allow" -> allowed, anything else or
// none -> unknown (ASCII case ignored); overall: denied when any is, else unknown when any is, else
// allowed. {"supported": true, "overall_access", "device_access", "app_access", "desktop_app_access"}.
enum class PermissionAccess { Allowed, Denied, Unknown };
std::string_view permission_access_name(PermissionAccess a);
PermissionAccess permission_access_of(const std::optional<std::string>& value);
struct MicrophonePermissionStatus {
    PermissionAccess device_access = PermissionAccess::Unknown;
    PermissionAccess app_access = PermissionAccess::Unknown;
    PermissionAccess desktop_app_access = PermissionAccess::Unknown;
    PermissionAccess overall_access() const;
};
common::ojson to_json(const MicrophonePermissionStatus& s);

// The microphone test's level callback: the loudest finite band, clamped to 0..1, as
// "mic-test-level" to the main window.
float mic_test_level(const std::vector<float>& levels);
void emit_mic_test_level(const AudioEnv& env, std::vector<float> levels);

} // namespace corvane::commands
