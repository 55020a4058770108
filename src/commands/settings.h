#pragma once
// The setting commands of the settings pages: each stores one field (read, change and write under
// the store's lock, so concurrent setters lose nothing; the file is written before the answer, and a
// failed write is the answer, with the stored value kept) and, for some fields, once stored, makes
// the change felt at once or tells the windows with "settings-changed" {"setting", "value"}.
//
// Enumerations taken as text store the default of their field, with a warning, for a spelling
// they do not know; enumerations taken as their own type are refused by argument decoding.
#include "common/result.h"
#include "ipc/settings_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {
class App;
}

namespace corvane::commands {

// ---- sound, overlay, start-up, language, debug, pasting and output ----
common::Status change_field_auto_jump_setting(bool enabled);
common::Status change_ptt_setting(bool enabled);
common::Status change_audio_feedback_setting(bool enabled);
common::Status change_audio_feedback_volume_setting(float volume);
common::Status change_sound_theme_setting(std::string theme);
common::Status change_start_hidden_setting(shell::App& app, bool enabled);
// Registers or removes the start at login, then stores the setting: when the entry cannot be
// written or removed, that is the answer and the setting stays as stored.
common::Status change_autostart_setting(shell::App& app, bool enabled);
common::Status change_translate_to_english_setting(bool enabled);
common::Status change_selected_language_setting(std::string language);
common::Status change_overlay_position_setting(shell::App& app, std::string position);
common::Status change_overlay_style_setting(shell::App& app, std::string style);
common::Status change_debug_mode_setting(shell::App& app, bool enabled);
common::Status change_word_correction_threshold_setting(double threshold);
common::Status change_extra_recording_buffer_setting(std::uint64_t ms);
common::Status change_paste_delay_ms_setting(std::uint64_t ms);
common::Status change_paste_method_setting(std::string method);
common::Status change_typing_tool_setting(std::string tool);
common::Status change_external_script_path_setting(std::optional<std::string> path);
common::Status change_clipboard_handling_setting(std::string handling);
common::Status change_auto_submit_setting(bool enabled);
common::Status change_auto_submit_key_setting(std::string key);
common::Status change_experimental_enabled_setting(bool enabled);

// ---- post-processing configuration ----
// Only the provider "custom" takes a new base URL; others: "Provider '{label}' does not allow
// editing the base URL". Unknown ids: "Provider '{}' not found".
common::Status change_post_process_base_url_setting(std::string provider_id, std::string base_url);
common::Status change_post_process_api_key_setting(std::string provider_id, std::string api_key);
common::Status change_post_process_model_setting(std::string provider_id, std::string model);
common::Status set_post_process_provider(std::string provider_id);
common::Result<std::vector<std::string>> fetch_post_process_models(std::string provider_id);
// Appends a prompt with the id "prompt_<Unix milliseconds>" (the next unused millisecond when a
// prompt already has that id).
common::Result<LLMPrompt> add_post_process_prompt(std::string name, std::string prompt);
common::Status update_post_process_prompt(std::string id, std::string name, std::string prompt);
common::Status delete_post_process_prompt(std::string id);
common::Status set_post_process_selected_prompt(std::string id);
// The id of a prompt added at `now_ms` to `prompts`.
std::string next_prompt_id(const std::vector<LLMPrompt>& prompts, std::int64_t now_ms);

// ---- recording, updates, tray ----
common::Status update_custom_words(std::vector<std::string> words);
common::Status change_mute_while_recording_setting(bool enabled);
common::Status change_append_trailing_space_setting(bool enabled);
common::Status change_lazy_stream_close_setting(bool enabled);
common::Status change_vad_enabled_setting(bool enabled);
common::Status change_app_language_setting(shell::App& app, std::string language);
common::Status change_update_checks_setting(shell::App& app, bool enabled);
common::Status change_show_whats_new_on_update_setting(shell::App& app, bool enabled);
// Stores the version without surrounding white space.
common::Status change_whats_new_last_seen_version_setting(shell::App& app, std::string version);
common::Status change_show_tray_icon_setting(shell::App& app, bool enabled);

// ---- live typing and streaming ----
common::Status change_typed_expander_sound_setting(bool enabled);
// Keeps experimental_field_streaming in step (off: false).
common::Status change_live_typing_setting(LiveTypingMode mode);
common::Status change_stream_latency_setting(StreamLatency latency);
// At most 1000 ms.
common::Status change_field_stream_throttle_setting(std::uint64_t ms);
// At most 100 ms.
common::Status change_field_stream_char_delay_setting(std::uint64_t ms);
common::Status change_punctuation_mode_setting(DictationPunctuation mode);
common::Status change_voice_layout_commands_setting(bool enabled);

} // namespace corvane::commands
