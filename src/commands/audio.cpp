#include "commands/audio.h"

#include "audio_feedback/audio_feedback.h"
#include "audio_toolkit/audio/input_stream.h"
#include "common/log.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace corvane::commands {
namespace {

static constexpr std::string_view kLogTarget = "corvane_app_lib::commands::audio";

AudioDevice default_entry() { return AudioDevice{"default", "Default", true}; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

common::ojson to_json(const AudioDevice& d) {
    common::ojson j;
    j["index"] = d.index;
    j["name"] = d.name;
    j["is_default"] = d.is_default;
    return j;
}

common::ojson to_json(const std::vector<AudioDevice>& list) {
    common::ojson j = common::ojson::array();
    for (const auto& d : list) j.push_back(to_json(d));
    return j;
}

common::Result<common::ojson> get_available_microphones(platform::AudioHost& host) {
    auto devices = audio_toolkit::list_input_devices(host);
    if (!devices) return common::err(fmt::format("Failed to list audio devices: {}", devices.error()));
    std::vector<AudioDevice> list{default_entry()};
    for (const auto& d : *devices) list.push_back({d.index, d.name, false});
    return to_json(list);
}

common::Result<common::ojson> get_available_output_devices(platform::AudioHost& host) {
    auto devices = host.output_devices();
    if (!devices) return common::err(fmt::format("Failed to list output devices: {}", devices.error()));
    std::vector<AudioDevice> list{default_entry()};
    for (std::size_t i = 0; i < devices->size(); ++i) {
        auto name = platform::device_name((*devices)[i]);
        list.push_back({std::to_string(i), name ? *name : "Unknown", false});
    }
    return to_json(list);
}

bool custom_sound_exists(const AppDirs& dirs, std::string_view kind) {
    if (!dirs.data_dir) return false;
    std::error_code ec;
    return std::filesystem::exists(*dirs.data_dir / fmt::format("custom_{}.wav", kind), ec);
}

common::ojson check_custom_sounds(const AppDirs& dirs) {
    common::ojson j;
    j["start"] = custom_sound_exists(dirs, "start");
    j["stop"] = custom_sound_exists(dirs, "stop");
    return j;
}

common::ojson play_test_sound(const AudioEnv& env, std::string_view sound_type) {
    audio_feedback::SoundType type;
    if (sound_type == "start") {
        type = audio_feedback::SoundType::Start;
    } else if (sound_type == "stop") {
        type = audio_feedback::SoundType::Stop;
    } else {
        common::log::warn(kLogTarget, "Unknown sound type: {}", sound_type);
        return nullptr;
    }
    auto settings = env.settings();
    if (auto path = audio_feedback::resolve_feedback_sound_path(env, settings.sound_theme, type))
        audio_feedback::play_sound_file(env, *path);
    return nullptr;
}

std::string_view permission_access_name(PermissionAccess a) {
    switch (a) {
    case PermissionAccess::Allowed: return "allowed";
    case PermissionAccess::Denied: return "denied";
    case PermissionAccess::Unknown: return "unknown";
    }
    return "unknown";
}

PermissionAccess permission_access_of(const std::optional<std::string>& value) {
    if (!value) return PermissionAccess::Unknown;
    auto v = ascii_lower(*value);
    if (v == "deny") return PermissionAccess::Denied;
    if (v == "allow") return PermissionAccess::Allowed;
    return PermissionAccess::Unknown;
}

PermissionAccess MicrophonePermissionStatus::overall_access() const {
    const PermissionAccess all[] = {device_access, app_access, desktop_app_access};
    if (std::find(std::begin(all), std::end(all), PermissionAccess::Denied) != std::end(all)) return PermissionAccess::Denied;
    if (std::find(std::begin(all), std::end(all), PermissionAccess::Unknown) != std::end(all)) return PermissionAccess::Unknown;
    return PermissionAccess::Allowed;
}

common::ojson to_json(const MicrophonePermissionStatus& s) {
    common::ojson j;
    j["supported"] = true;
    j["overall_access"] = permission_access_name(s.overall_access());
    j["device_access"] = permission_access_name(s.device_access);
    j["app_access"] = permission_access_name(s.app_access);
    j["desktop_app_access"] = permission_access_name(s.desktop_app_access);
    return j;
}

float mic_test_level(const std::vector<float>& levels) {
    float loudest = 0.0f;
    for (float v : levels)
        if (std::isfinite(v)) loudest = std::max(loudest, v);
    return std::clamp(loudest, 0.0f, 1.0f);
}

void emit_mic_test_level(const AudioEnv& env, std::vector<float> levels) {
    if (!env.emitter) return;
    try {
        env.emitter->emit_to("main", "mic-test-level", common::json_f32(mic_test_level(levels)));
    } catch (...) {
        // A level that cannot be delivered is dropped.
    }
}

} // namespace corvane::commands
