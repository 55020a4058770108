#include "command_table/command_host.h"

#include "actions/review_session.h"
#include "delivery/live_typing.h"
#include "commands/mic_test.h"
#include "phrases/phrase_import.h"
#include "phrases/phrases.h"
#include "command_table/typed_event_table.h"
#include "windows/overlay.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/usage/usage_counter.h"
#include "shell/app.h"
#include "shell/app_events.h"

#include <fmt/core.h>

namespace corvane::ipc {

common::Status manage_command_state(shell::App& app, CommandHostOptions options) {
    if (!app.try_state<TypedEventRegistry>()) register_typed_events(app);
    app.manage(std::make_shared<AppDirs>(options.dirs));
    app.manage(std::make_shared<commands::MicTestState>());
    // The managers are owned by the application, but a model load or a recording thread can still run
    // when it ends: their events go through the application's weak emitter, which then sends nothing
    // (a plain pointer to the application was used after it).
    const auto events = shell::app_events(app);
    std::weak_ptr<shell::App> weak = app.weak_from_this();

    auto models = ModelManager::create(ModelManagerOptions::with_defaults(options.dirs));
    if (!models) return common::err(fmt::format("Failed to initialize model manager: {}", models.error()));
    TranscriptionEnv env;
    env.events = events;
    env.pause_detector = silero_pause_detector(options.dirs);
    env.settings = [] { return get_settings(); };
    if (options.live_typing) env.live_typing = make_live_typing(weak);
    env.is_recording = [weak] {
        auto a = weak.lock();
        auto recorder = a ? a->try_state<AudioRecordingManager>() : nullptr;
        return recorder && recorder->is_recording();
    };
    auto transcription = TranscriptionManager::create(model_manager_models(*models), std::move(env));
    if (!transcription) return common::err(fmt::format("Failed to initialize transcription manager: {}", transcription.error()));

    AudioEnv audio;
    audio.host = options.audio_host ? options.audio_host : platform::default_audio_host();
    audio.settings = [] { return get_settings(); };
    audio.dirs = options.dirs;
    audio.emitter = events;
    audio.overlay_enabled = [] { return OVERLAY_ENABLED.load(); };
    audio.clock = options.clock;
    auto recorder = AudioRecordingManager::create(std::move(audio), (*transcription)->stream_audio_tap(), options.recording);
    if (!recorder) return common::err(fmt::format("Failed to initialize recording manager: {}", recorder.error()));

    auto history = HistoryManager::create_for(app, options.dirs.data_dir);
    if (!history) return common::err(fmt::format("Failed to initialize history manager: {}", history.error()));

    if (!options.dirs.data_dir) return common::err(options.dirs.data_dir.error());
    const AppSettings settings = get_settings();
    auto phrases = PhraseManager::create(*options.dirs.data_dir,
                                         {settings.field_next_commands, settings.field_previous_commands},
                                         parse_starter_pack());
    if (!phrases) return common::err(fmt::format("Failed to initialize phrase manager: {}", phrases.error()));

    app.manage<ModelManager>(*models);
    app.manage<TranscriptionManager>(*transcription);
    app.manage<AudioRecordingManager>(*recorder);
    app.manage<HistoryManager>(*history);
    app.manage<UsageCounter>(UsageCounter::start_for(app, options.dirs.data_dir));
    app.manage<PhraseManager>(*phrases);
    app.manage(std::make_shared<PhraseImportState>());
    app.manage(std::make_shared<ReviewSessionState>());
    return {};
}

} // namespace corvane::ipc
