#pragma once
// The user's persistent settings: the record `AppSettings`, its enumerations and sub-records, the
// default record, and the process-wide store on `settings_store.json` (key "settings").
//
// Reading: `get_settings()` hands back a record of the caller's own from the store's in-memory copy
// (the file is read once, when the store is opened). Changing: `update_settings(fn)` runs fn on the
// current record and stores the result under one process-wide lock, so concurrent changes of
// different fields never undo each other. `write_settings` stores a whole record. The store saves
// its file 100 ms after the last change (a burst of changes gives one save) and at exit.
// `save_settings(fn)` is the change a command makes for the user: the file is written before it
// returns, and a write that fails is its answer (the store keeps the record it had), so that a
// settings page never shows a change that the next start would not read. Changes come one at a
// time; readers never wait for the disk: while a save writes, `get_settings` answers at once with
// the record from before it, and with the new one once the file holds it.
//
// A record is refused (with an error, the store unchanged) when an API key in it cannot be protected
// or when the store's text would be larger than the 64 MiB a start reads back.
//
// The JSON forms (stored value, text for the front end) and the migrations are in
// settings/settings_json.h.
#include "common/clock.h"
#include "common/result.h"
#include "common/strict_json.h"
#include "brand/writing_mode.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace common {
class FileLayer;
}

namespace corvane {

// ---- enumerations ------------------------------------------------------------------------------
// Stored by their spelling (SettingEnum<E>::spellings, in declaration order).

enum class SoundTheme { Marimba, Pop, Custom };
enum class OverlayPosition { Top, Bottom }; // reading also accepts "none", as Bottom
enum class LogLevel { Trace, Debug, Info, Warn, Error };
enum class ModelUnloadTimeout { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec15 };
enum class RecordingRetentionPeriod { Never, PreserveLimit, Days3, Weeks2, Months3 };
enum class PasteMethod { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript };
enum class LiveTypingMode { Smooth, Compatible, Off };
enum class StreamLatency { Fast, Balanced, Accurate };
enum class ClipboardHandling { DontModify, CopyToClipboard };
enum class AutoSubmitKey { Enter, CtrlEnter, CmdEnter };
// Shell: the shell's global-shortcut registration, stored as "shell".
// TovixKeys: the low-level keyboard-hook listener, stored as "tovix_keys".
enum class KeyboardImplementation { Shell, TovixKeys };
enum class TypingTool { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };
enum class TranscribeAcceleratorSetting { Auto, Cpu, Gpu };
enum class OrtAcceleratorSetting { Auto, Cpu, Cuda, Directml, Rocm };
enum class OverlayStyle { None, Minimal, Live };
enum class DictationPunctuation { Auto, Spoken };
// WritingMode (clinical_note, letter) is declared in writing_mode.h.

template <class E>
struct SettingEnum;

#define CORVANE_SETTING_ENUM(E, ...)                                                             \
    template <>                                                                                  \
    struct SettingEnum<E> {                                                                      \
        static constexpr std::string_view name = #E;                                             \
        static constexpr auto spellings = std::to_array<std::string_view>({__VA_ARGS__});        \
    };
CORVANE_SETTING_ENUM(SoundTheme, "marimba", "pop", "custom")
CORVANE_SETTING_ENUM(OverlayPosition, "top", "bottom")
CORVANE_SETTING_ENUM(LogLevel, "trace", "debug", "info", "warn", "error")
CORVANE_SETTING_ENUM(ModelUnloadTimeout, "never", "immediately", "min2", "min5", "min10", "min15", "hour1", "sec15")
CORVANE_SETTING_ENUM(RecordingRetentionPeriod, "never", "preserve_limit", "days3", "weeks2", "months3")
CORVANE_SETTING_ENUM(PasteMethod, "ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v", "external_script")
CORVANE_SETTING_ENUM(LiveTypingMode, "smooth", "compatible", "off")
CORVANE_SETTING_ENUM(StreamLatency, "fast", "balanced", "accurate")
CORVANE_SETTING_ENUM(ClipboardHandling, "dont_modify", "copy_to_clipboard")
CORVANE_SETTING_ENUM(AutoSubmitKey, "enter", "ctrl_enter", "cmd_enter")
CORVANE_SETTING_ENUM(KeyboardImplementation, "shell", "tovix_keys")
CORVANE_SETTING_ENUM(TypingTool, "auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool")
CORVANE_SETTING_ENUM(TranscribeAcceleratorSetting, "auto", "cpu", "gpu")
CORVANE_SETTING_ENUM(OrtAcceleratorSetting, "auto", "cpu", "cuda", "directml", "rocm")
CORVANE_SETTING_ENUM(OverlayStyle, "none", "minimal", "live")
CORVANE_SETTING_ENUM(WritingMode, "clinical_note", "letter")
CORVANE_SETTING_ENUM(DictationPunctuation, "auto", "spoken")
#undef CORVANE_SETTING_ENUM

// The stored spelling of a variant ("min5", "tovix_keys", ...).
template <class E>
constexpr std::string_view enum_spelling(E e) {
    return SettingEnum<E>::spellings[static_cast<std::size_t>(e)];
}

// A spelling (exact bytes) and an optional member value (the object form {"min5": null}; nullptr for
// the text form). Errors: "unknown variant `x`, expected ..." listing the accepted spellings; a
// member value other than null is "invalid type: ..., expected unit variant".
// Not for LogLevel (see parse_log_level).
template <class E>
common::json::JResult<E> parse_enum_variant(std::string_view spelling, const common::json::Node* member_value = nullptr);
// A stored value: a text, or an object whose only member is the spelling with the value null.
template <class E>
common::json::JResult<E> read_setting_enum(const common::json::Node& value);

// Named parsers used by the setting-change commands.
common::json::JResult<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view spelling);
common::json::JResult<OrtAcceleratorSetting> parse_ort_accelerator_setting(std::string_view spelling);
common::json::JResult<StreamLatency> parse_stream_latency(std::string_view spelling, const common::json::Node* member_value = nullptr);
common::json::JResult<LiveTypingMode> parse_live_typing_mode(std::string_view spelling, const common::json::Node* member_value = nullptr);
common::json::JResult<TranscribeAcceleratorSetting> parse_transcribe_accelerator(std::string_view spelling, const common::json::Node* member_value = nullptr);
// Case-insensitive (full Unicode lower-casing) match of "trace" .. "error"; the error quotes the
// text as given.
common::json::JResult<LogLevel> parse_log_level(std::string_view text);
// A text (as parse_log_level) or an unsigned integer 1 (trace) .. 5 (error).
common::json::JResult<LogLevel> read_log_level(const common::json::Node& value);

// ---- sub-records -------------------------------------------------------------------------------

struct ShortcutBinding {
    std::string id;
    std::string name;
    std::string description;
    std::string default_binding;
    std::string current_binding; // empty: no key combination assigned
    bool operator==(const ShortcutBinding&) const = default;
};

struct PostProcessProvider {
    std::string id;
    std::string label;
    std::string base_url;
    bool allow_base_url_edit = false;
    std::optional<std::string> models_endpoint;
    bool supports_structured_output = false;
    bool operator==(const PostProcessProvider&) const = default;
};

struct LLMPrompt {
    std::string id;
    std::string name;
    std::string prompt; // "${output}" stands for the transcript
    bool operator==(const LLMPrompt&) const = default;
};

// Binding id -> binding. Iteration order carries no meaning.
using BindingsMap = std::map<std::string, ShortcutBinding>;
// Text -> text (post_process_models, task_models).
using TextMap = std::map<std::string, std::string>;
// Provider id -> API key, plain text in memory; stored encrypted (settings_json.h). A stored key
// that cannot be opened here (say, protected on another machine) reads as "" and keeps its stored
// text, which is written back unchanged until a new key is set for that provider.
class SecretMap : public std::map<std::string, std::string> {
public:
    using std::map<std::string, std::string>::map;
    // Provider id -> the stored text of a key that cannot be opened (not part of equality).
    std::map<std::string, std::string> unreadable;
};

// Puts `binding` under `key`; gives back the binding that stood there before, if any.
std::optional<ShortcutBinding> bindings_map_insert(BindingsMap& map, std::string key, ShortcutBinding binding);

// ---- the settings record -----------------------------------------------------------------------
// One line per field, in declaration order: X(name, type, value in a plain AppSettings{}).
// The fields marked "set by default_app_settings" get their real default there.
#define CORVANE_APP_SETTINGS_FIELDS(X)                                                          \
    X(settings_schema_version, std::uint32_t, 2)                                                \
    X(bindings, BindingsMap, {}) /* set by default_app_settings */                              \
    X(push_to_talk, bool, false)                                                                \
    X(audio_feedback, bool, false)                                                              \
    X(audio_feedback_volume, float, 1.0f)                                                       \
    X(sound_theme, SoundTheme, SoundTheme::Marimba)                                             \
    X(start_hidden, bool, false)                                                                \
    X(autostart_enabled, bool, false)                                                           \
    X(update_checks_enabled, bool, true)                                                        \
    X(show_whats_new_on_update, bool, true)                                                     \
    X(whats_new_last_seen_version, std::string, std::string(kAppVersion))                                    \
    X(selected_model, std::string, {})                                                          \
    X(onboarding_completed, bool, false)                                                        \
    X(always_on_microphone, bool, false)                                                        \
    X(selected_microphone, std::optional<std::string>, std::nullopt)                            \
    X(clamshell_microphone, std::optional<std::string>, std::nullopt)                           \
    X(selected_output_device, std::optional<std::string>, std::nullopt)                         \
    X(translate_to_english, bool, false)                                                        \
    X(selected_language, std::string, "auto")                                                   \
    X(overlay_position, OverlayPosition, OverlayPosition::Bottom)                               \
    X(debug_mode, bool, false)                                                                  \
    X(log_level, LogLevel, LogLevel::Info)                                                      \
    X(log_content, bool, false)                                                                 \
    X(custom_words, std::vector<std::string>, {})                                               \
    X(model_unload_timeout, ModelUnloadTimeout, ModelUnloadTimeout::Min5)                       \
    X(word_correction_threshold, double, 0.18)                                                  \
    X(history_limit, std::uint64_t, 5)                                                          \
    X(recording_retention_period, RecordingRetentionPeriod, RecordingRetentionPeriod::PreserveLimit) \
    X(paste_method, PasteMethod, PasteMethod::Direct)                                           \
    X(experimental_field_streaming, bool, true)                                                 \
    X(field_stream_throttle_ms, std::uint64_t, 100)                                             \
    X(field_stream_char_delay_ms, std::uint64_t, 8)                                             \
    X(live_typing, LiveTypingMode, LiveTypingMode::Smooth)                                      \
    X(stream_latency, StreamLatency, StreamLatency::Balanced)                                   \
    X(experimental_typed_expander, bool, true)                                                  \
    X(typed_expander_sound, bool, true)                                                         \
    X(clipboard_handling, ClipboardHandling, ClipboardHandling::DontModify)                     \
    X(auto_submit, bool, false)                                                                 \
    X(auto_submit_key, AutoSubmitKey, AutoSubmitKey::Enter)                                     \
    X(post_process_enabled, bool, false)                                                        \
    X(selection_review_enabled, bool, true)                                                     \
    X(post_process_provider_id, std::string, "openai")                                          \
    X(post_process_providers, std::vector<PostProcessProvider>, {}) /* default_app_settings */  \
    X(post_process_api_keys, SecretMap, {}) /* set by default_app_settings */                   \
    X(post_process_models, TextMap, {}) /* set by default_app_settings */                       \
    X(post_process_prompts, std::vector<LLMPrompt>, {}) /* set by default_app_settings */       \
    X(post_process_selected_prompt_id, std::optional<std::string>, std::nullopt)                \
    X(mute_while_recording, bool, false)                                                        \
    X(append_trailing_space, bool, false)                                                       \
    X(app_language, std::string, "en") /* set by default_app_settings */                        \
    X(experimental_enabled, bool, false)                                                        \
    X(lazy_stream_close, bool, false)                                                           \
    X(keyboard_implementation, KeyboardImplementation, KeyboardImplementation::TovixKeys)       \
    X(show_tray_icon, bool, true)                                                               \
    X(paste_delay_ms, std::uint64_t, 60)                                                        \
    X(typing_tool, TypingTool, TypingTool::Auto)                                                \
    X(external_script_path, std::optional<std::string>, std::nullopt)                           \
    X(custom_filler_words, std::optional<std::vector<std::string>>, std::nullopt)               \
    X(transcribe_accelerator, TranscribeAcceleratorSetting, TranscribeAcceleratorSetting::Auto) \
    X(ort_accelerator, OrtAcceleratorSetting, OrtAcceleratorSetting::Auto)                      \
    X(transcribe_gpu_device, std::int32_t, -1)                                                  \
    X(extra_recording_buffer_ms, std::uint64_t, 0)                                              \
    X(vad_enabled, bool, true)                                                                  \
    X(overlay_style, OverlayStyle, OverlayStyle::Live)                                          \
    X(local_llm_model_path, std::string, {})                                                    \
    X(enabled_dictionary_packs, std::vector<std::string>, {})                                   \
    X(task_models, TextMap, {})                                                                 \
    X(transform_reasoning, bool, false)                                                         \
    X(cleanup_writing_mode, WritingMode, WritingMode::Letter) /* brand default, default_app_settings */ \
    X(cleanup_muted_rules, std::vector<std::string>, {})                                        \
    X(field_auto_jump, bool, false)                                                             \
    X(field_next_commands, std::vector<std::string>, {}) /* set by default_app_settings */      \
    X(field_previous_commands, std::vector<std::string>, {}) /* set by default_app_settings */  \
    X(punctuation_mode, DictationPunctuation, DictationPunctuation::Auto)                       \
    X(voice_layout_commands, bool, true)                                                        \
    X(review_instant_apply, bool, true)                                                         \
    X(usage_counts_enabled, bool, true)

// The application's own version, the default of whats_new_last_seen_version.
inline constexpr std::string_view kAppVersion = "0.9.3";
// The current settings layout version.
inline constexpr std::uint32_t kSettingsSchemaVersion = 2;
inline constexpr std::size_t kAppSettingsFieldCount = 77;

// A plain value: copies share nothing. Build the default record with default_app_settings();
// a plain AppSettings{} lacks the bindings, providers, prompts and spoken field commands.
struct AppSettings {
#define CORVANE_SETTINGS_MEMBER(name, type, init) type name = init;
    CORVANE_APP_SETTINGS_FIELDS(CORVANE_SETTINGS_MEMBER)
#undef CORVANE_SETTINGS_MEMBER
    bool operator==(const AppSettings&) const = default;
};

// ---- defaults ----------------------------------------------------------------------------------

// The default record, built afresh on every call: eight default bindings, the default providers,
// key and model maps and prompt, the default interface language, the brand's writing mode.
AppSettings default_app_settings();

enum class FieldDirection { Next, Previous };
// "next field", "next blank" / "previous field", "previous blank".
std::vector<std::string> default_field_commands(FieldDirection direction);

// The default interface language from the locale environment: the first usable value of LANGUAGE
// (a colon-separated list), LC_ALL, LC_MESSAGES, LANG; codeset (".UTF-8") and modifier ("@euro")
// removed, "C" and "POSIX" skipped, "_" turned into "-" ("pt_BR.UTF-8" -> "pt-BR"); "en" when none.
std::string default_app_language();
// The same rules over an injected environment (name -> value, nullopt when unset).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::string default_app_language(const EnvLookup& env);

// The eight default providers (in order), the key and model maps with an empty entry per default
// provider id, and the one default prompt "default_improve_transcriptions".
std::vector<PostProcessProvider> default_post_process_providers();
SecretMap default_post_process_api_keys();
TextMap default_post_process_models();
std::vector<LLMPrompt> default_post_process_prompts();

// ---- the store ---------------------------------------------------------------------------------

// A change of the settings: a function of the record that may refuse with an error text (leaving
// the record as it was), or one that returns nothing and never refuses.
class SettingsChange {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, SettingsChange> && std::is_invocable_v<F&, AppSettings&>)
    SettingsChange(F change) { // converts any such function
        if constexpr (std::is_void_v<std::invoke_result_t<F&, AppSettings&>>)
            fn_ = [change = std::move(change)](AppSettings& s) mutable -> common::Status {
                change(s);
                return {};
            };
        else
            fn_ = std::move(change);
    }
    common::Status operator()(AppSettings& s) const { return fn_(s); }

private:
    std::function<common::Status(AppSettings&)> fn_;
};

struct SettingsStoreOptions {
    std::shared_ptr<common::Clock> clock;                    // the real clock when null
    std::chrono::nanoseconds save_delay = std::chrono::milliseconds(100);
    // The per-user key file that protects stored API keys; empty: the default one under the XDG
    // data home (outside any portable data folder).
    std::filesystem::path key_file;
    // The file operations the store's writes go through; the real ones when null.
    std::shared_ptr<common::FileLayer> files{};
};

// One store file with its members in memory. The file is read once, at construction; an
// unreadable file is moved aside to a timestamped backup (with a warning) and the store starts
// empty. Construction also removes the temporary files of the store that an interrupted save left
// (never one that a save in another process is writing). Thread-safe.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file, SettingsStoreOptions options = {});
    ~SettingsStore(); // saves pending changes
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    AppSettings get_settings();
    common::Status write_settings(const AppSettings& settings);
    // Read-modify-write under the store's lock; returns the record as stored.
    common::Result<AppSettings> update_settings(const std::function<void(AppSettings&)>& change);
    // Read-modify-write under the store's lock, and the file written now. `change` may refuse (its
    // error is the answer and nothing is stored).
    common::Status save_settings(const SettingsChange& change);
    // get_settings, plus every default binding that the stored record lacks.
    AppSettings load_or_create_app_settings();

    // Saves now when something changed since the last save (also done at exit); answers the write's
    // error.
    common::Status flush();
    const std::filesystem::path& path() const;

    // For tests: number of completed file writes, and a wait until no save is pending or running.
    std::uint64_t saves_completed() const;
    void wait_idle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide store on data_dir/settings_store.json (the shell calls this at start-up with the
// application data folder, or the portable Data folder). Opening another folder later replaces the
// process-wide store after saving the old one; opening the same folder again does nothing.
void open_settings_store(const std::filesystem::path& data_dir, SettingsStoreOptions options = {});
// Saves pending changes and closes the process-wide store (orderly exit; tests between cases).
void close_settings_store();
// Saves pending changes of the process-wide store now; answers the write's error (none: no store).
common::Status flush_settings_store();
// The process-wide store; the process ends with "Failed to initialize store: ..." when none is open.
SettingsStore& settings_store();

// The operations on the process-wide store.
AppSettings get_settings();
common::Status write_settings(const AppSettings& settings);
common::Result<AppSettings> update_settings(const std::function<void(AppSettings&)>& change);
common::Status save_settings(const SettingsChange& change);
AppSettings load_or_create_app_settings();

} // namespace corvane
