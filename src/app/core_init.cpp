#include "app/core_init.h"

#include "actions/action_map.h"
#include "actions/review_session.h"
#include "actions/dictation_events.h"
#include "delivery/live_typing.h"
#include "commands/audio.h"
#include "common/fatal.h"
#include "common/thread_pool.h"
#include "common/log.h"
#include "phrases/phrases.h"
#include "kestrune/native/devices.h"
#include "app/cli_job.h"
#include "app/delivery_startup.h"
#include "app/run.h"
#include "app/setup.h"
#include "app/tray_menu.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/accelerators.h"
#include "managers/transcription/native_backends.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/usage/usage_counter.h"
#include "platform/audio_host.h"
#include "platform/autostart.h"
#include "windows/overlay.h"
#include "platform/current_exe.h"
#include "platform/portable.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/app_events.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "windows/tray.h"

#include <fmt/core.h>

namespace corvane {
namespace {

std::function<bool()> recorder_is_recording(std::weak_ptr<shell::App> weak) {
    return [weak] {
        auto app = weak.lock();
        auto recorder = app ? app->try_state<AudioRecordingManager>() : nullptr;
        return recorder && recorder->is_recording();
    };
}

common::Result<std::shared_ptr<ModelManager>> create_model_manager(shell::App& app, ModelManagerOptions options) {
    options.events = shell::app_events(app);
    auto models = ModelManager::create(std::move(options));
    if (!models) return common::err(fmt::format("Failed to initialize model manager: {}", models.error()));
    return models;
}

common::Result<std::shared_ptr<TranscriptionManager>> create_transcription_manager(
    shell::App& app, const std::shared_ptr<ModelManager>& models, const AppDirs& dirs) {
    TranscriptionEnv env;
    env.events = shell::app_events(app);
    env.pause_detector = silero_pause_detector(dirs);
    env.settings = [] { return get_settings(); };
    env.is_recording = recorder_is_recording(app.weak_from_this());
    env.live_typing = make_live_typing(app.weak_from_this());
    auto manager = TranscriptionManager::create(model_manager_models(models), std::move(env));
    if (!manager) return common::err(fmt::format("Failed to initialize transcription manager: {}", manager.error()));
    return manager;
}

// Every start applies the start-at-login setting in both directions, so the entry follows the
// setting even after it was changed while the program was not running; on the blocking pool, since
// writing the entry waits for the disk. A failure only costs the entry: the start goes on.
void apply_autostart_setting_later(shell::App& app) {
    auto autostart = app.try_state<platform::AutostartManager>();
    if (!autostart) return;
    common::blocking_pool().post([autostart] {
        if (auto st = autostart->apply(get_settings().autostart_enabled); !st)
            common::log::warn(kLogTarget, "Failed to apply the autostart setting: {}", st.error());
    });
}

// The history and phrase databases are prepared on the blocking pool: at a first start (or after a
// change of their schema) that writes and syncs them, which the main thread must not wait for.
// Their operations wait for it on their own threads. The start counts as under way until both are
// ready, and a failure ends the program as a failed start does, with the start's dialog.
void prepare_stores_later(shell::App& app, std::shared_ptr<HistoryManager> history, std::shared_ptr<PhraseManager> phrases) {
    common::blocking_pool().post([weak = app.weak_from_this(), history, phrases, done = start_piece_begun()] {
        auto history_ready = history->prepare();
        auto phrases_ready = phrases->prepare(parse_starter_pack());
        std::optional<std::string> failed;
        if (!history_ready)
            failed = fmt::format("Failed to initialize history manager: {}", history_ready.error());
        else if (!phrases_ready)
            failed = fmt::format("Failed to initialize phrase manager: {}", phrases_ready.error());
        if (!failed) return done();
        auto app = weak.lock();
        if (!app) common::fatal(*failed);
        app->post([why = std::move(*failed)] { common::fatal(why); });
    });
}

FieldCommandLists stored_field_commands() {
    const auto settings = get_settings();
    return {settings.field_next_commands, settings.field_previous_commands};
}

// A device choice stored in an older form is stored in the current one at once, on the blocking
// pool: listing the devices asks the sound server, and the write waits for the disk.
void store_device_choices_later(std::shared_ptr<platform::AudioHost> host) {
    common::blocking_pool().post([host = std::move(host)] {
        if (auto st = commands::store_device_choices_in_current_form(*host); !st)
            common::log::warn(kLogTarget, "Failed to store the device choices in their current form: {}", st.error());
    });
}

} // namespace

AppDirs program_dirs() {
    AppDirs dirs;
    dirs.data_dir = resolve_app_data_dir();
    if (auto exe = platform::current_exe()) {
        const auto dir = exe->parent_path();
        for (const auto& candidate : {dir, dir.parent_path()}) {
            std::error_code ec;
            if (std::filesystem::is_directory(candidate / "resources", ec)) {
                dirs.resource_dir = candidate;
                break;
            }
        }
    }
    return dirs;
}

common::Status init_speech_models(shell::App& app, ModelManagerOptions options) {
    const AppDirs dirs = options.dirs;
    auto models = create_model_manager(app, std::move(options));
    if (!models) return std::unexpected(models.error());
    auto transcription = create_transcription_manager(app, *models, dirs);
    if (!transcription) return std::unexpected(transcription.error());
    app.manage<ModelManager>(*models);
    app.manage<TranscriptionManager>(*transcription);
    init_transcribe_backends();
    (*transcription)->apply_accelerator_settings();
    return {};
}

common::Status init_headless(shell::App& app) { return init_speech_models(app, ModelManagerOptions::with_defaults(program_dirs())); }

int run_cli_job_for(shell::App& app, const CliArgs& args) {
    CliJobOptions options;
    options.list_devices = args.list_devices;
    options.list_models = args.list_models;
    options.transcribe_file = args.transcribe_file;
    options.model = args.model;
    options.device_index = args.device_index;
    options.repeat = args.repeat;
    options.json = args.json;
    auto models = app.try_state<ModelManager>();
    CliJobEnv env;
    env.list_devices = [] {
        std::vector<CliDevice> out;
        for (const auto& d : kestrune::native::list_backend_devices())
            out.push_back({d.index, d.kind_name, d.display_name(), d.memory_total});
        return out;
    };
    env.available_models = [models] { return models ? models->get_available_models() : std::vector<ModelInfo>{}; };
    env.settings = [] { return get_settings(); };
    env.transcription = app.try_state<TranscriptionManager>();
    return run_cli_job(options, env);
}

void start_transcription_coordinator(shell::App& app) {
    CoordinatorEnv env;
    env.action_for = actions::action_lookup(app.weak_from_this());
    env.is_recording = recorder_is_recording(app.weak_from_this());
    env.press_waiting = [weak = app.weak_from_this()](bool waiting) {
        if (auto a = weak.lock()) show_press_waiting(*a, waiting);
    };
    auto coordinator = TranscriptionCoordinator::create(std::move(env));
    if (!coordinator) common::fatal(coordinator.error());
    app.manage<TranscriptionCoordinator>(*coordinator);
}

common::Result<std::shared_ptr<PhraseManager>> create_phrase_manager(const common::Result<std::filesystem::path>& data_dir) {
    auto manager = [&]() -> common::Result<std::shared_ptr<PhraseManager>> {
        if (!data_dir) return std::unexpected(data_dir.error());
        return PhraseManager::create(*data_dir, stored_field_commands(), parse_starter_pack());
    }();
    if (!manager) return common::err(fmt::format("Failed to initialize phrase manager: {}", manager.error()));
    return manager;
}

common::Status initialize_app_core(shell::App& app) {
    // The folders are looked up once: each lookup searches the disk for the resources folder.
    const AppDirs dirs = program_dirs();
    auto models = create_model_manager(app, ModelManagerOptions::with_defaults(dirs));
    if (!models) return std::unexpected(models.error());
    auto transcription = create_transcription_manager(app, *models, dirs);
    if (!transcription) return std::unexpected(transcription.error());
    AudioEnv audio;
    audio.host = platform::default_audio_host();
    store_device_choices_later(audio.host);
    audio.settings = [] { return get_settings(); };
    audio.dirs = dirs;
    audio.emitter = shell::app_events(app);
    audio.overlay_enabled = [] { return OVERLAY_ENABLED.load(); };
    auto recorder = AudioRecordingManager::create(std::move(audio), (*transcription)->stream_audio_tap());
    if (!recorder) return common::err(fmt::format("Failed to initialize recording manager: {}", recorder.error()));
    auto history = HistoryManager::create_unprepared(HistoryManager::env_for(app, resolve_app_data_dir()));
    if (!history) return common::err(fmt::format("Failed to initialize history manager: {}", history.error()));
    if (!dirs.data_dir) return common::err(fmt::format("Failed to initialize phrase manager: {}", dirs.data_dir.error()));
    auto phrases = PhraseManager::create_unprepared(*dirs.data_dir, stored_field_commands());
    auto usage = UsageCounter::start_for(app, resolve_app_data_dir());
    init_transcribe_backends();
    (*transcription)->apply_accelerator_settings();
    app.manage<AudioRecordingManager>(*recorder);
    app.manage<ModelManager>(*models);
    app.manage<TranscriptionManager>(*transcription);
    app.manage<HistoryManager>(*history);
    app.set_asset_folder((*history)->recordings_dir());
    app.manage<PhraseManager>(phrases);
    prepare_stores_later(app, *history, phrases);
    app.manage<UsageCounter>(usage);
    app.manage<ReviewSessionState>(std::make_shared<ReviewSessionState>());
    app.manage<AppDirs>(std::make_shared<AppDirs>(dirs));
    apply_autostart_setting_later(app);
    create_recording_overlay(app);
    create_review_overlay(app);
    start_text_delivery(app);
    return {};
}

void release_at_exit(shell::App& app) {
    // A dictation cut off by Quit or a request to end leaves the speakers as they were.
    if (auto audio = app.try_state<AudioRecordingManager>()) audio->remove_mute();
    if (auto transcription = app.try_state<TranscriptionManager>()) transcription->unload_model();
}

void create_program_tray_icon(shell::App& app) {
    // Without its image (a copy of the program that carries no resources) the program runs on
    // without a tray icon instead of not starting at all.
    if (auto tray = create_tray_icon(app, on_tray_menu_event); !tray) common::log::error(kLogTarget, "{}", tray.error());
}

void warm_up_accelerators() { (void)build_available_accelerators(); }

bool any_model_downloaded(shell::App& app) {
    auto models = app.try_state<ModelManager>();
    if (!models) return false;
    for (const auto& m : models->get_available_models())
        if (m.is_downloaded) return true;
    return false;
}

bool send_coordinator_input(shell::App& app, std::string_view binding) {
    auto coordinator = app.try_state<TranscriptionCoordinator>();
    if (!coordinator) return false;
    coordinator->send_input(binding, "CLI", true, false);
    return true;
}

} // namespace corvane
