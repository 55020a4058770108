#include "commands/audio.h"

#include "audio_feedback/audio_feedback.h"
#include "audio_toolkit/audio/input_stream.h"
#include "common/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/consent.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace corvane::commands {
namespace {

constexpr std::string_view kDefaultChoice = "default";

AudioDevice default_entry() { return AudioDevice{std::string(kDefaultChoice), std::string(kDefaultChoice), "Default", true}; }

// The "Default" entry, then one entry per device, with the entry the choice stands for selected.
std::vector<AudioDevice> device_entries(const std::vector<platform::DeviceHandle>& devices,
                                        const std::optional<std::string>& choice) {
    const auto chosen = choice ? platform::find_device_by_name(devices, *choice) : std::nullopt;
    std::vector<AudioDevice> list{default_entry()};
    list.front().selected = !chosen;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        const auto name = d.name.value_or("Unknown");
        list.push_back({std::to_string(i), platform::stored_device_choice(d), name, false, chosen == i});
    }
    return list;
}

// "default" stands for the system default and is stored as no name; so does an empty name, which
// names no device and which the pages show as the default.
std::optional<std::string> device_choice(std::string name) {
    if (name == kDefaultChoice || name.empty()) return std::nullopt;
    return name;
}

// The choice of a device setting as it should be stored now, when it differs from the stored one.
std::optional<std::optional<std::string>> current_form(const std::optional<std::string>& stored,
                                                       const common::Result<std::vector<platform::DeviceHandle>>& devices) {
    if (!stored) return std::nullopt;
    if (stored->empty()) return std::optional<std::string>();
    if (!devices) return std::nullopt;
    if (auto upgraded = platform::upgraded_device_choice(*devices, *stored)) return std::optional<std::string>(*upgraded);
    return std::nullopt;
}

std::string shown_choice(const std::optional<std::string>& name) { return name.value_or(std::string(kDefaultChoice)); }

} // namespace

WindowsMicrophonePermissionStatus microphone_permission_status(PermissionAccess device, PermissionAccess app,
                                                               PermissionAccess desktop_app) {
    const PermissionAccess all[] = {device, app, desktop_app};
    auto any = [&](PermissionAccess a) { return std::find(std::begin(all), std::end(all), a) != std::end(all); };
    const auto overall = any(PermissionAccess::Denied)    ? PermissionAccess::Denied
                         : any(PermissionAccess::Unknown) ? PermissionAccess::Unknown
                                                          : PermissionAccess::Allowed;
    return WindowsMicrophonePermissionStatus{true, overall, device, app, desktop_app};
}

common::Result<std::vector<AudioDevice>> list_microphones(platform::AudioHost& host, const std::optional<std::string>& choice) {
    auto devices = host.input_devices();
    if (!devices) return common::err(fmt::format("Failed to list audio devices: {}", devices.error()));
    return device_entries(*devices, choice);
}

common::Result<std::vector<AudioDevice>> list_output_devices(platform::AudioHost& host,
                                                             const std::optional<std::string>& choice) {
    auto devices = host.output_devices();
    if (!devices) return common::err(fmt::format("Failed to list output devices: {}", devices.error()));
    return device_entries(*devices, choice);
}

bool custom_sound_exists(const AppDirs& dirs, std::string_view kind) {
    if (!dirs.data_dir) return false;
    std::error_code ec;
    return std::filesystem::exists(*dirs.data_dir / fmt::format("custom_{}.wav", kind), ec);
}

CustomSounds custom_sounds(const AppDirs& dirs) { return {custom_sound_exists(dirs, "start"), custom_sound_exists(dirs, "stop")}; }

void play_feedback_test_sound(const AudioEnv& env, std::string_view sound_type) {
    audio_feedback::SoundType type;
    if (sound_type == "start") {
        type = audio_feedback::SoundType::Start;
    } else if (sound_type == "stop") {
        type = audio_feedback::SoundType::Stop;
    } else {
        common::log::warn(kLogTarget, "Unknown sound type: {}", sound_type);
        return;
    }
    auto settings = env.settings();
    if (auto path = audio_feedback::resolve_feedback_sound_path(env, settings.sound_theme, type))
        audio_feedback::play_sound_file(env, *path);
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

// ---- the commands -------------------------------------------------------------------------------

common::Status update_microphone_mode(bool always_on, ipc::State<AudioRecordingManager> recorder) {
    const bool was_always_on = recorder->mode() == MicrophoneMode::AlwaysOn;
    if (auto st = recorder->change_microphone_mode(always_on); !st) return st;
    auto saved = save_settings([&](AppSettings& s) { s.always_on_microphone = always_on; });
    // The microphone goes back to the mode that stays stored.
    if (!saved) (void)recorder->change_microphone_mode(was_always_on);
    return saved;
}

common::Result<bool> get_microphone_mode() { return get_settings().always_on_microphone; }

common::Status check_always_on_microphone(shell::App& app) {
    auto recorder = app.try_state<AudioRecordingManager>();
    if (!recorder) return {};
    auto problem = recorder->always_on_problem();
    if (!problem) return {};
    return common::err(fmt::format("The microphone could not be opened ({}). The next dictation tries again.", *problem));
}

std::optional<std::string> get_voice_activity_problem(ipc::State<AudioRecordingManager> recorder) {
    return recorder->voice_activity_problem();
}

WindowsMicrophonePermissionStatus get_windows_microphone_permission_status() {
    if (!platform::consent_store_present()) return WindowsMicrophonePermissionStatus{.supported = false};
    const platform::ConsentReader read = platform::system_consent_reader();
    const auto& at = platform::kMicrophoneConsentLocations;
    return microphone_permission_status(read(at[0].root, at[0].sub_key), read(at[1].root, at[1].sub_key),
                                        read(at[2].root, at[2].sub_key));
}

common::Status open_microphone_privacy_settings() {
    return common::err("Microphone privacy settings are not available on this system");
}

common::Result<std::vector<AudioDevice>> get_available_microphones(ipc::State<AudioRecordingManager> recorder) {
    const auto& env = recorder->env();
    return list_microphones(*env.host, env.settings().selected_microphone);
}

common::Status set_selected_microphone(std::string device_name, ipc::State<AudioRecordingManager> recorder) {
    if (auto st = save_settings([&](AppSettings& s) { s.selected_microphone = device_choice(device_name); }); !st)
        return st;
    return recorder->change_selected_microphone();
}

common::Status store_device_choices_in_current_form(platform::AudioHost& host) {
    using Choice = std::optional<std::string> AppSettings::*;
    const auto inputs = host.input_devices();
    const auto outputs = host.output_devices();
    const AppSettings settings = get_settings();
    std::vector<std::tuple<Choice, std::optional<std::string>, std::optional<std::string>>> changes;
    for (const auto& [field, devices] : {std::pair{&AppSettings::selected_microphone, &inputs},
                                         std::pair{&AppSettings::clamshell_microphone, &inputs},
                                         std::pair{&AppSettings::selected_output_device, &outputs}}) {
        if (auto now = current_form(settings.*field, *devices)) changes.emplace_back(field, settings.*field, *now);
    }
    if (changes.empty()) return {};
    // Only a choice that is still the one read changes: the user may have chosen meanwhile.
    auto saved = save_settings([&](AppSettings& s) {
        for (const auto& [field, was, now] : changes)
            if (s.*field == was) s.*field = now;
    });
    if (!saved) return saved;
    for (const auto& [field, was, now] : changes)
        common::log::info(kLogTarget, "The device choice \"{}\" is now stored as \"{}\"", was.value_or(""),
                          now.value_or(std::string(kDefaultChoice)));
    return {};
}

common::Result<std::string> get_selected_microphone() { return shown_choice(get_settings().selected_microphone); }

common::Result<std::optional<MicrophoneSubstitute>> get_microphone_substitute(ipc::State<AudioRecordingManager> recorder) {
    const auto& env = recorder->env();
    return find_microphone_substitute(*env.host, env.settings(), lid_is_closed);
}

common::Result<std::vector<AudioDevice>> get_available_output_devices(ipc::State<AudioRecordingManager> recorder) {
    const auto& env = recorder->env();
    return list_output_devices(*env.host, env.settings().selected_output_device);
}

common::Status set_selected_output_device(std::string device_name) {
    return save_settings([&](AppSettings& s) { s.selected_output_device = device_choice(device_name); });
}

common::Result<std::string> get_selected_output_device() { return shown_choice(get_settings().selected_output_device); }

void play_test_sound(std::string sound_type, ipc::State<AudioRecordingManager> recorder) {
    play_feedback_test_sound(recorder->env(), sound_type);
}

CustomSounds check_custom_sounds(ipc::State<AudioRecordingManager> recorder) { return custom_sounds(recorder->env().dirs); }

common::Status set_clamshell_microphone(std::string device_name) {
    return save_settings([&](AppSettings& s) { s.clamshell_microphone = device_choice(device_name); });
}

common::Result<std::string> get_clamshell_microphone() { return shown_choice(get_settings().clamshell_microphone); }

bool is_recording(ipc::State<AudioRecordingManager> recorder) { return recorder->is_recording(); }

common::Status set_model_unload_timeout(ModelUnloadTimeout timeout) {
    return save_settings([&](AppSettings& s) { s.model_unload_timeout = timeout; });
}

common::Result<ModelLoadStatus> get_model_load_status(ipc::State<TranscriptionManager> transcription) {
    return ModelLoadStatus{transcription->is_model_loaded(), transcription->get_current_model()};
}

common::Status unload_model_manually(ipc::State<TranscriptionManager> transcription) {
    transcription->unload_model();
    return {};
}

} // namespace corvane::commands
