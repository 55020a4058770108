#include "commands/chat_dictate.h"

#include "shell/app_clock.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "phrases/phrase_expansion.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/usage/usage_counter.h"
#include "settings/settings.h"
#include "shell/app.h"

#include <fmt/core.h>

namespace corvane::commands {
namespace {

// Streams when the selected model is known and streams.
bool selected_model_streams(shell::App& app) {
    auto models = app.try_state<ModelManager>();
    const auto info = models ? models->get_model_info(get_settings().selected_model) : std::nullopt;
    return info && info->supports_streaming;
}

// The live stream's final text when it has one that is not blank, else the batch run's text.
common::Result<std::string> transcript_of(TranscriptionManager& transcription, std::vector<float> samples) {
    auto streamed = transcription.finish_stream();
    if (!streamed) return common::err(streamed.error());
    if (*streamed && !common::trim_ws(**streamed).empty()) return std::move(**streamed);
    return transcription.transcribe(std::move(samples));
}

// Stops the chat recording and turns it into text; "" when there was none or it was empty.
common::Result<std::string> capture_and_transcribe(AudioRecordingManager& audio, TranscriptionManager& transcription) {
    auto samples = audio.stop_recording(std::string(kChatDictateBinding), audio.operation_generation());
    if (!samples || samples->empty()) {
        if (!samples) common::log::debug(kLogTarget, "chat_dictate_stop: no active chat recording / no samples");
        else common::log::debug(kLogTarget, "chat_dictate_stop: recording produced no samples");
        transcription.cancel_stream();
        transcription.set_chat_dictation_active(false);
        return std::string();
    }
    auto text = transcript_of(transcription, std::move(*samples));
    transcription.set_chat_dictation_active(false);
    return text;
}

void count_dictation(shell::App& app, std::string_view text) {
    auto usage = app.try_state<UsageCounter>();
    if (!usage) return;
    usage->record(LocalDateTime::now(*app_clock(app)), common::count_words(text), {});
}

} // namespace

std::string chat_dictation_text(std::string_view transcript, bool spoken_punctuation, bool layout_commands) {
    std::string text(transcript);
    if (layout_commands) {
        static const PhraseIndex no_phrases;
        PunctuationContext fresh;
        text = expand_phrases_to_text(transcript, no_phrases, layout_commands, spoken_punctuation, fresh);
    }
    return std::string(common::trim_ws(text));
}

common::Status chat_dictate_start(shell::App& app) {
    auto audio = app.try_state<AudioRecordingManager>();
    auto transcription = app.try_state<TranscriptionManager>();
    if (!audio || !transcription) return common::err("Recorder not available");
    transcription->initiate_model_load();
    // A dictation that already records keeps its own live stream: this start then only fails.
    const bool busy = audio->is_recording() || transcription->stream_worker_running();
    const bool streaming = !busy && selected_model_streams(app);
    if (streaming) {
        transcription->set_chat_dictation_active(true);
        transcription->start_stream();
    }
    const auto mode = streaming ? audio_toolkit::VadMode::Live : audio_toolkit::VadMode::Normal;
    if (auto r = audio->try_start_recording(std::string(kChatDictateBinding), mode); !r) {
        if (streaming) {
            transcription->cancel_stream();
            transcription->set_chat_dictation_active(false);
        }
        return r;
    }
    common::log::debug(kLogTarget, "chat_dictate_start: recording started (streaming={})", streaming);
    return {};
}

common::Result<std::string> chat_dictate_stop(shell::App& app) {
    auto audio = app.try_state<AudioRecordingManager>();
    auto transcription = app.try_state<TranscriptionManager>();
    if (!audio || !transcription) return std::string();
    common::Result<std::string> text = std::string();
    try {
        text = common::blocking_pool().spawn([&] { return capture_and_transcribe(*audio, *transcription); }).get();
    } catch (const std::exception& e) {
        transcription->set_chat_dictation_active(false);
        return common::err(fmt::format("chat dictation task failed: {}", e.what()));
    }
    if (!text) return text;
    count_dictation(app, *text);
    const auto s = get_settings();
    const bool spoken = s.punctuation_mode == DictationPunctuation::Spoken;
    return chat_dictation_text(*text, spoken, spoken || s.voice_layout_commands);
}

} // namespace corvane::commands
