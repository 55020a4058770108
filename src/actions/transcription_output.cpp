#include "actions/transcription_output.h"

#include "actions/dictation_events.h"
#include "shell/app_clock.h"
#include "delivery/paste_transcription.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "llm_client/post_process.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/usage/usage_counter.h"
#include "windows/overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "windows/tray.h"

#include <opencc/opencc.h>

namespace corvane {
namespace {

class Converter {
public:
    explicit Converter(std::string_view profile) : od_(opencc_open(std::string(profile).c_str())) {}
    ~Converter() {
        if (ok()) opencc_close(od_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return od_ != reinterpret_cast<opencc_t>(-1); }
    std::optional<std::string> convert(std::string_view text) {
        char* out = opencc_convert_utf8(od_, text.data(), text.size());
        if (!out) return std::nullopt;
        std::string result(out);
        opencc_convert_utf8_free(out);
        return result;
    }

private:
    opencc_t od_;
};

void record_usage(shell::App& app, std::uint64_t words, const std::vector<std::int64_t>& phrase_ids) {
    if (auto usage = app.try_state<UsageCounter>()) usage->record(LocalDateTime::now(*app_clock(app)), words, phrase_ids);
}

} // namespace

std::optional<ScriptConversion> script_conversion_for(std::string_view language) {
    if (language == "zh-Hans") return ScriptConversion{"tw2sp.json"};
    if (language == "zh-Hant") return ScriptConversion{"s2tw.json"};
    return std::nullopt;
}

std::optional<std::string> convert_script(const ScriptConversion& conversion, std::string_view text, std::string* error) {
    Converter converter(conversion.profile);
    if (!converter.ok()) {
        if (error) *error = opencc_error();
        return std::nullopt;
    }
    auto out = converter.convert(text);
    if (!out && error) *error = opencc_error();
    return out;
}

std::string effective_output_language(shell::App& app, const AppSettings& s) {
    auto transcription = app.try_state<TranscriptionManager>();
    std::string model = s.selected_model;
    if (transcription)
        if (auto current = transcription->get_current_model()) model = *current;
    auto models = app.try_state<ModelManager>();
    auto info = models ? models->get_model_info(model) : std::nullopt;
    if (!info) return s.selected_language;
    return resolve_model_language(s.selected_language, info->supported_languages, info->supports_language_detection);
}

TranscriptionOutput process_transcription_output(shell::App& app, const std::string& text, bool post_process) {
    const auto s = get_settings();
    TranscriptionOutput out{text, std::nullopt, std::nullopt};
    const auto language = effective_output_language(app, s);
    if (auto conversion = script_conversion_for(language)) {
        common::log::debug(kLogTarget, "Converting the transcript's Chinese script for language {}", language);
        std::string error;
        if (auto converted = convert_script(*conversion, out.final_text, &error)) {
            common::log::debug(kLogTarget, "Script conversion: {} bytes in, {} bytes out", out.final_text.size(),
                               converted->size());
            out.final_text = std::move(*converted);
        } else {
            common::log::error(kLogTarget, "Failed to initialize the Chinese script converter ({}); using the unconverted text",
                               error);
        }
    } else {
        common::log::debug(kLogTarget, "effective language is not Simplified or Traditional Chinese; skipping conversion");
    }
    if (!post_process) {
        if (out.final_text != text) out.post_processed_text = out.final_text;
        return out;
    }
    auto processed = post_process_transcription(s, out.final_text);
    if (!processed) return out;
    out.post_processed_text = *processed;
    out.final_text = std::move(*processed);
    if (s.post_process_selected_prompt_id)
        for (const auto& p : s.post_process_prompts)
            if (p.id == *s.post_process_selected_prompt_id) {
                out.post_process_prompt = p.prompt;
                break;
            }
    return out;
}

void paste_transcription_step(PasteJob job) {
    auto app = job.app.lock();
    if (!app) return;
    if (job.audio && job.audio->operation_generation() != job.generation) {
        common::log::debug(kLogTarget, "Transcription operation cancelled before paste");
        app->post([app] {
            hide_recording_overlay(*app);
            change_tray_icon(*app, TrayIconState::Idle);
        });
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    auto delivered = paste_transcription(*app, job.final_text, ExpansionOptions{job.layout_commands, job.spoken_punctuation},
                                         job.target);
    if (delivered && !delivered->on_clipboard.empty()) {
        common::log::info(kLogTarget, "The text was {} pasted ({}); the rest is on the clipboard",
                          delivered->partly_delivered ? "not all" : "not",
                          delivered->why == HandedBack::NotTaken   ? "the window did not take it"
                          : delivered->why == HandedBack::ReadOnly ? "the focused control takes no text"
                          : delivered->why == HandedBack::NotTyped ? "its keys could not be sent"
                                                                   : "the window changed");
        record_usage(*app, job.word_count, delivered->phrase_ids);
    } else if (delivered) {
        common::log::debug(kLogTarget, "Text pasted successfully in {}",
                           common::debug_duration(std::chrono::steady_clock::now() - started));
        record_usage(*app, job.word_count, delivered->phrase_ids);
    } else {
        common::log::error(kLogTarget, "Failed to paste transcription: {}", delivered.error());
        app->emit("paste-error", nullptr);
        record_usage(*app, job.word_count, {});
    }
    if (job.text_place)
        *job.text_place = !delivered                        ? TextPlace::Nowhere
                          : delivered->on_clipboard.empty() ? TextPlace::Window
                                                            : TextPlace::Clipboard;
    // The overlay and the tray change on the main thread, after what the stop posted there before
    // (its "transcribing"); the coordinator's finish waits until they have.
    std::optional<std::pair<bool, HandedBack>> handed_back;
    if (delivered && !delivered->on_clipboard.empty()) handed_back.emplace(delivered->partly_delivered, delivered->why);
    app->post([app, handed_back, finished = std::move(job.finished)] {
        if (handed_back) end_overlay_text_on_clipboard(*app, handed_back->first, handed_back->second);
        else hide_overlay_after_output(*app);
        change_tray_icon(*app, TrayIconState::Idle);
        (void)finished;
    });
}

} // namespace corvane
