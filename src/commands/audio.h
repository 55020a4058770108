#pragma once
// The audio commands of the settings pages: microphone mode and choice, device lists, the
// microphone consent record, the test sound, the custom-sound check, the recording probe, the
// model unload timeout and the model load controls; and the pieces they are built from.
#include "audio_toolkit/audio_env.h"
#include "common/result.h"
#include "ipc/command.h"
#include "ipc/settings_types.h"
#include "managers/audio/microphone_choice.h"
#include "platform/consent.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
class AudioRecordingManager;
class TranscriptionManager;
} // namespace corvane

namespace corvane::commands {

// One entry of a device list.
struct AudioDevice {
    std::string index; // position in the listing ("0", "1", ...) or "default"
    // What a choice of this entry stores: the device's description with the sound server's own
    // name of the device, unique on the server, after it ("USB-Mic (alsa_input.usb-2)"; "default"
    // for the system default). It names that device whatever devices of its description come and
    // go beside it (platform::find_device_by_name), and names it to the user while it is away.
    std::string choice;
    std::string name; // what users see: the description, with the id after it while another device shares it
    bool is_default = false;
    // The entry the stored choice stands for now: its device (whatever form the choice was stored
    // in), or the "Default" entry when none is chosen or the chosen device is not there (the system
    // default records in its place).
    bool selected = false;
};

// Whether the custom start and stop sound files exist.
struct CustomSounds {
    bool start = false;
    bool stop = false;
};

using platform::PermissionAccess;
// The microphone consent record; overall: denied when any is, else unknown when any is, else allowed.
// Not supported (and every value unknown) on a system without a consent store: the pages count that
// as allowed.
struct WindowsMicrophonePermissionStatus {
    bool supported = true;
    PermissionAccess overall_access = PermissionAccess::Unknown;
    PermissionAccess device_access = PermissionAccess::Unknown;
    PermissionAccess app_access = PermissionAccess::Unknown;
    PermissionAccess desktop_app_access = PermissionAccess::Unknown;
};
WindowsMicrophonePermissionStatus microphone_permission_status(PermissionAccess device, PermissionAccess app,
                                                               PermissionAccess desktop_app);

struct ModelLoadStatus {
    bool is_loaded = false;
    std::optional<std::string> current_model;
};

// ---- the pieces --------------------------------------------------------------------------------

// The "Default" entry, then the devices in the host's order, with the entry that the stored choice
// (none: the system default) stands for selected.
// Errors: "Failed to list audio devices: {}" / "Failed to list output devices: {}".
common::Result<std::vector<AudioDevice>> list_microphones(platform::AudioHost& host, const std::optional<std::string>& choice);
common::Result<std::vector<AudioDevice>> list_output_devices(platform::AudioHost& host,
                                                             const std::optional<std::string>& choice);
// Whether custom_{kind}.wav exists in the application data folder (false when the folder is unknown).
bool custom_sound_exists(const AppDirs& dirs, std::string_view kind);
CustomSounds custom_sounds(const AppDirs& dirs);
// Plays the start ("start") or stop ("stop") sound of the current theme to its end, whatever
// audio_feedback says; anything else is a warning.
void play_feedback_test_sound(const AudioEnv& env, std::string_view sound_type);
// The microphone test's level callback: the loudest finite band, clamped to 0..1, as
// "mic-test-level" to the main window.
float mic_test_level(const std::vector<float>& levels);
void emit_mic_test_level(const AudioEnv& env, std::vector<float> levels);

// ---- the commands -------------------------------------------------------------------------------

// Stores the mode only once the microphone is in it: a microphone that cannot open is the answer,
// and the stored mode stays the one that works.
common::Status update_microphone_mode(bool always_on, ipc::State<AudioRecordingManager> recorder);
common::Result<bool> get_microphone_mode();
// Asked by the main window at start: why the microphone that is to stay open could not be opened,
// while it still is not (each dictation tries it again). Nothing to report while no recording
// manager runs (a window asking before start-up has made it, or one that never records).
common::Status check_always_on_microphone(shell::App& app);
// Why dictations are not trimmed to their speech (the voice-activity detector could not be loaded),
// for the Debug page; none while trimming works.
std::optional<std::string> get_voice_activity_problem(ipc::State<AudioRecordingManager> recorder);
WindowsMicrophonePermissionStatus get_windows_microphone_permission_status();
// This system has no microphone privacy page: always the refusal.
common::Status open_microphone_privacy_settings();
common::Result<std::vector<AudioDevice>> get_available_microphones(ipc::State<AudioRecordingManager> recorder);
// "default" (and an empty name, which names no device) stores no name. During a recording only the
// name is stored and the device forgotten; the stream moves to the new device when that recording
// has ended. Stores the choice as given: "default", or an entry's `choice` of the device list (any
// name a device is found by; see platform::find_device_by_name). The output and clamshell setters
// take their names the same way.
common::Status set_selected_microphone(std::string device_name, ipc::State<AudioRecordingManager> recorder);
common::Result<std::string> get_selected_microphone();
// Stores each device choice (microphone, clamshell microphone, output) that is in an older form in
// the form the device lists store now, at once: a bare description that names exactly one present
// device becomes "{description} ({id})" (platform::upgraded_device_choice), so a twin listed before
// it later does not take its place; an empty name becomes the system default. Nothing is written
// when every choice is in its form (or its devices cannot be listed); a failed write is the answer.
common::Status store_device_choices_in_current_form(platform::AudioHost& host);
// The microphone dictation records from in place of the chosen one while that one is not there, for
// the Dictation page (asked of the sound server now); none while the chosen microphone, or the
// system default when none is chosen, is there.
common::Result<std::optional<MicrophoneSubstitute>> get_microphone_substitute(ipc::State<AudioRecordingManager> recorder);
common::Result<std::vector<AudioDevice>> get_available_output_devices(ipc::State<AudioRecordingManager> recorder);
common::Status set_selected_output_device(std::string device_name);
common::Result<std::string> get_selected_output_device();
void play_test_sound(std::string sound_type, ipc::State<AudioRecordingManager> recorder);
CustomSounds check_custom_sounds(ipc::State<AudioRecordingManager> recorder);
common::Status set_clamshell_microphone(std::string device_name);
common::Result<std::string> get_clamshell_microphone();
bool is_recording(ipc::State<AudioRecordingManager> recorder);
common::Status set_model_unload_timeout(ModelUnloadTimeout timeout);
common::Result<ModelLoadStatus> get_model_load_status(ipc::State<TranscriptionManager> transcription);
common::Status unload_model_manually(ipc::State<TranscriptionManager> transcription);

} // namespace corvane::commands

VEMTRA_IPC_RECORD(corvane::commands::AudioDevice, index, choice, name, is_default, selected)
VEMTRA_IPC_RECORD(corvane::commands::CustomSounds, start, stop)
VEMTRA_IPC_RECORD(corvane::MicrophoneSubstitute, chosen, used)
VEMTRA_IPC_ENUM(corvane::platform::PermissionAccess, "allowed", "denied", "unknown")
VEMTRA_IPC_RECORD(corvane::commands::WindowsMicrophonePermissionStatus, supported, overall_access, device_access,
                  app_access, desktop_app_access)
VEMTRA_IPC_RECORD(corvane::commands::ModelLoadStatus, is_loaded, current_model)
