#include "commands/settings.h"

#include "commands/ai.h"
#include "common/log.h"
#include "common/unicode.h"
#include "windows/overlay.h"
#include "windows/tray.h"
#include "logging/logging.h"
#include "platform/autostart.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

namespace corvane::commands {
namespace {

// Stores one field; the answer is the write's error when the settings could not be saved.
template <class T>
common::Status store(T AppSettings::*field, T value) {
    return save_settings([&](AppSettings& s) { s.*field = std::move(value); });
}

// Tells every window that a setting now holds this value.
void notify(shell::App& app, std::string_view name, common::ojson value) {
    common::ojson payload = common::ojson::object();
    payload["setting"] = name;
    payload["value"] = std::move(value);
    app.emit("settings-changed", payload);
}

template <class T>
common::Status store_and_notify(shell::App& app, T AppSettings::*field, std::string_view name, T value) {
    common::ojson shown = ipc::encode(value);
    if (auto st = store(field, std::move(value)); !st) return st;
    notify(app, name, std::move(shown));
    return {};
}

// The variant with this exact spelling, or the fallback with a warning.
template <class E>
E spelled_or(std::string_view text, E fallback, std::string_view warning) {
    if (auto e = parse_enum_variant<E>(text)) return *e;
    common::log::warn(kLogTarget, fmt::runtime(warning), text);
    return fallback;
}

common::Result<PostProcessProvider*> find_provider(AppSettings& s, const std::string& id) {
    auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                           [&](const PostProcessProvider& p) { return p.id == id; });
    if (it == s.post_process_providers.end()) return common::err(fmt::format("Provider '{}' not found", id));
    return &*it;
}

common::Result<LLMPrompt*> find_prompt(AppSettings& s, const std::string& id) {
    auto it = std::find_if(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                           [&](const LLMPrompt& p) { return p.id == id; });
    if (it == s.post_process_prompts.end()) return common::err(fmt::format("Prompt with id '{}' not found", id));
    return &*it;
}

// Adds or replaces the entry of an existing provider in one of the per-provider maps.
template <class Map>
common::Status set_provider_entry(Map AppSettings::*map, const std::string& provider_id, const std::string& value) {
    return save_settings([&](AppSettings& s) -> common::Status {
        if (auto provider = find_provider(s, provider_id); !provider) return std::unexpected(provider.error());
        (s.*map)[provider_id] = value;
        return {};
    });
}

std::int64_t unix_millis_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---- sound, overlay, start-up, language, debug, pasting and output ----

common::Status change_field_auto_jump_setting(bool enabled) { return store(&AppSettings::field_auto_jump, enabled); }
common::Status change_ptt_setting(bool enabled) { return store(&AppSettings::push_to_talk, enabled); }
common::Status change_audio_feedback_setting(bool enabled) { return store(&AppSettings::audio_feedback, enabled); }
common::Status change_audio_feedback_volume_setting(float volume) {
    return store(&AppSettings::audio_feedback_volume, volume);
}

common::Status change_sound_theme_setting(std::string theme) {
    return store(&AppSettings::sound_theme,
                 spelled_or(theme, SoundTheme::Marimba, "Invalid sound theme '{}', defaulting to marimba"));
}

common::Status change_start_hidden_setting(shell::App& app, bool enabled) {
    return store_and_notify(app, &AppSettings::start_hidden, "start_hidden", enabled);
}

// The entry comes first: a setting that says the program starts at login while no entry makes it
// do so (a read-only autostart folder) would be a switch that shows on and does nothing. An entry
// whose setting cannot be stored is put back as it was; should that fail too, the next start makes
// the entry follow the stored setting.
common::Status change_autostart_setting(shell::App& app, bool enabled) {
    auto autostart = app.try_state<platform::AutostartManager>();
    if (!autostart) return common::err("Starting at login is not available here");
    if (auto st = autostart->apply(enabled); !st) return st;
    if (auto st = store(&AppSettings::autostart_enabled, enabled); !st) {
        if (auto back = autostart->apply(!enabled); !back)
            common::log::warn(kLogTarget, "Failed to put the autostart entry back: {}", back.error());
        return st;
    }
    notify(app, "autostart_enabled", enabled);
    return {};
}

common::Status change_translate_to_english_setting(bool enabled) {
    return store(&AppSettings::translate_to_english, enabled);
}
common::Status change_selected_language_setting(std::string language) {
    return store(&AppSettings::selected_language, std::move(language));
}

common::Status change_overlay_position_setting(shell::App& app, std::string position) {
    auto st = store(&AppSettings::overlay_position,
                    spelled_or(position, OverlayPosition::Bottom, "Invalid overlay position '{}', defaulting to bottom"));
    if (!st) return st;
    reposition_recording_overlay(app);
    return {};
}

common::Status change_overlay_style_setting(shell::App& app, std::string style) {
    const auto stored = spelled_or(style, OverlayStyle::Minimal, "Invalid overlay style '{}', defaulting to minimal");
    if (auto st = store(&AppSettings::overlay_style, stored); !st) return st;
    OVERLAY_ENABLED.store(stored != OverlayStyle::None);
    reposition_recording_overlay(app);
    return {};
}

common::Status change_debug_mode_setting(shell::App& app, bool enabled) {
    if (auto st = store(&AppSettings::debug_mode, enabled); !st) return st;
    logging::DEBUG_MODE.store(enabled);
    notify(app, "debug_mode", enabled);
    return {};
}

common::Status change_word_correction_threshold_setting(double threshold) {
    return store(&AppSettings::word_correction_threshold, threshold);
}
common::Status change_extra_recording_buffer_setting(std::uint64_t ms) {
    return store(&AppSettings::extra_recording_buffer_ms, ms);
}
common::Status change_paste_delay_ms_setting(std::uint64_t ms) { return store(&AppSettings::paste_delay_ms, ms); }

common::Status change_paste_method_setting(std::string method) {
    return store(&AppSettings::paste_method,
                 spelled_or(method, PasteMethod::CtrlV, "Invalid paste method '{}', defaulting to ctrl_v"));
}

common::Status change_typing_tool_setting(std::string tool) {
    return store(&AppSettings::typing_tool, spelled_or(tool, TypingTool::Auto, "Invalid typing tool '{}', defaulting to auto"));
}

common::Status change_external_script_path_setting(std::optional<std::string> path) {
    return store(&AppSettings::external_script_path, std::move(path));
}

common::Status change_clipboard_handling_setting(std::string handling) {
    return store(&AppSettings::clipboard_handling,
                 spelled_or(handling, ClipboardHandling::DontModify,
                            "Invalid clipboard handling '{}', defaulting to dont_modify"));
}

common::Status change_auto_submit_setting(bool enabled) { return store(&AppSettings::auto_submit, enabled); }

common::Status change_auto_submit_key_setting(std::string key) {
    return store(&AppSettings::auto_submit_key,
                 spelled_or(key, AutoSubmitKey::Enter, "Invalid auto submit key '{}', defaulting to enter"));
}

common::Status change_experimental_enabled_setting(bool enabled) {
    return store(&AppSettings::experimental_enabled, enabled);
}

// ---- post-processing configuration ----

common::Status change_post_process_base_url_setting(std::string provider_id, std::string base_url) {
    return save_settings([&](AppSettings& s) -> common::Status {
        auto provider = find_provider(s, provider_id);
        if (!provider) return std::unexpected(provider.error());
        if ((*provider)->id != "custom")
            return common::err(fmt::format("Provider '{}' does not allow editing the base URL", (*provider)->label));
        (*provider)->base_url = base_url;
        return {};
    });
}

common::Status change_post_process_api_key_setting(std::string provider_id, std::string api_key) {
    return set_provider_entry(&AppSettings::post_process_api_keys, provider_id, api_key);
}

common::Status change_post_process_model_setting(std::string provider_id, std::string model) {
    return set_provider_entry(&AppSettings::post_process_models, provider_id, model);
}

common::Status set_post_process_provider(std::string provider_id) {
    return save_settings([&](AppSettings& s) -> common::Status {
        if (auto provider = find_provider(s, provider_id); !provider) return std::unexpected(provider.error());
        s.post_process_provider_id = provider_id;
        return {};
    });
}

common::Result<std::vector<std::string>> fetch_post_process_models(std::string) {
    return common::err(std::string(kExternalPostProcessingNotIncluded));
}

std::string next_prompt_id(const std::vector<LLMPrompt>& prompts, std::int64_t now_ms) {
    for (;; ++now_ms) {
        std::string id = fmt::format("prompt_{}", now_ms);
        if (std::none_of(prompts.begin(), prompts.end(), [&](const LLMPrompt& p) { return p.id == id; })) return id;
    }
}

common::Result<LLMPrompt> add_post_process_prompt(std::string name, std::string prompt) {
    LLMPrompt added;
    auto saved = save_settings([&](AppSettings& s) {
        added = LLMPrompt{next_prompt_id(s.post_process_prompts, unix_millis_now()), name, prompt};
        s.post_process_prompts.push_back(added);
    });
    if (!saved) return std::unexpected(saved.error());
    return added;
}

common::Status update_post_process_prompt(std::string id, std::string name, std::string prompt) {
    return save_settings([&](AppSettings& s) -> common::Status {
        auto found = find_prompt(s, id);
        if (!found) return std::unexpected(found.error());
        (*found)->name = name;
        (*found)->prompt = prompt;
        return {};
    });
}

common::Status delete_post_process_prompt(std::string id) {
    return save_settings([&](AppSettings& s) -> common::Status {
        auto& prompts = s.post_process_prompts;
        if (prompts.size() < 2) return common::err("Cannot delete the last prompt");
        if (auto found = find_prompt(s, id); !found) return std::unexpected(found.error());
        std::erase_if(prompts, [&](const LLMPrompt& p) { return p.id == id; });
        if (s.post_process_selected_prompt_id == id)
            s.post_process_selected_prompt_id =
                prompts.empty() ? std::nullopt : std::optional<std::string>(prompts.front().id);
        return {};
    });
}

common::Status set_post_process_selected_prompt(std::string id) {
    return save_settings([&](AppSettings& s) -> common::Status {
        if (auto found = find_prompt(s, id); !found) return std::unexpected(found.error());
        s.post_process_selected_prompt_id = id;
        return {};
    });
}

// ---- recording, updates, tray ----

common::Status update_custom_words(std::vector<std::string> words) {
    return store(&AppSettings::custom_words, std::move(words));
}
common::Status change_mute_while_recording_setting(bool enabled) {
    return store(&AppSettings::mute_while_recording, enabled);
}
common::Status change_append_trailing_space_setting(bool enabled) {
    return store(&AppSettings::append_trailing_space, enabled);
}
common::Status change_lazy_stream_close_setting(bool enabled) { return store(&AppSettings::lazy_stream_close, enabled); }
common::Status change_vad_enabled_setting(bool enabled) { return store(&AppSettings::vad_enabled, enabled); }

common::Status change_app_language_setting(shell::App& app, std::string language) {
    if (auto st = store(&AppSettings::app_language, language); !st) return st;
    update_tray_menu(app, TrayIconState::Idle, language);
    return {};
}

common::Status change_update_checks_setting(shell::App& app, bool enabled) {
    return store_and_notify(app, &AppSettings::update_checks_enabled, "update_checks_enabled", enabled);
}

common::Status change_show_whats_new_on_update_setting(shell::App& app, bool enabled) {
    return store_and_notify(app, &AppSettings::show_whats_new_on_update, "show_whats_new_on_update", enabled);
}

common::Status change_whats_new_last_seen_version_setting(shell::App& app, std::string version) {
    return store_and_notify(app, &AppSettings::whats_new_last_seen_version, "whats_new_last_seen_version",
                            std::string(common::trim_ws(version)));
}

common::Status change_show_tray_icon_setting(shell::App& app, bool enabled) {
    if (auto st = store(&AppSettings::show_tray_icon, enabled); !st) return st;
    set_tray_visibility(app, enabled);
    return {};
}

// ---- live typing and streaming ----

common::Status change_typed_expander_sound_setting(bool enabled) {
    return store(&AppSettings::typed_expander_sound, enabled);
}

common::Status change_live_typing_setting(LiveTypingMode mode) {
    return save_settings([&](AppSettings& s) -> common::Status {
        s.live_typing = mode;
        s.experimental_field_streaming = mode != LiveTypingMode::Off;
        return {};
    });
}

common::Status change_stream_latency_setting(StreamLatency latency) { return store(&AppSettings::stream_latency, latency); }

common::Status change_field_stream_throttle_setting(std::uint64_t ms) {
    return store(&AppSettings::field_stream_throttle_ms, std::min<std::uint64_t>(ms, 1000));
}

common::Status change_field_stream_char_delay_setting(std::uint64_t ms) {
    return store(&AppSettings::field_stream_char_delay_ms, std::min<std::uint64_t>(ms, 100));
}

common::Status change_punctuation_mode_setting(DictationPunctuation mode) {
    return store(&AppSettings::punctuation_mode, mode);
}

common::Status change_voice_layout_commands_setting(bool enabled) {
    return store(&AppSettings::voice_layout_commands, enabled);
}

} // namespace corvane::commands
