#pragma once
// The start and stop sounds of a dictation and the expander's ding: which file belongs to the sound
// theme, and playback on the output device chosen in the settings at the feedback volume.
#include "audio_toolkit/audio_env.h"
#include "common/result.h"

#include <filesystem>
#include <optional>

namespace corvane::audio_feedback {

enum class SoundType { Start, Stop, ExpanderDing };

// The file of the sound: the theme's resource for marimba and pop, custom_start.wav /
// custom_stop.wav in the application data folder for custom, resources/expand.wav for the ding.
// Nothing when the folder cannot be resolved; the file is not checked.
std::optional<std::filesystem::path> resolve_feedback_sound_path(const AudioEnv& env, SoundTheme theme, SoundType type);

// Plays one file on the chosen output device at audio_feedback_volume and returns when it has been
// heard to its end, or with the first error.
common::Status play_wav_on_output_device(const AudioEnv& env, const std::filesystem::path& path);

// The same; a failure is logged ("Failed to play sound '{}': {}") instead of returned.
void play_sound_file(const AudioEnv& env, const std::filesystem::path& path);

// Plays on a detached thread of its own and returns at once.
void spawn_feedback_sound_thread(AudioEnv env, std::filesystem::path path);

// The start sound of the theme, when audio_feedback is on; blocks while it plays.
void play_feedback_sound_blocking(const AudioEnv& env);

} // namespace corvane::audio_feedback
