#include "support/dictation_rig.h"

#include "platform/app_dirs.h"
#include "delivery/clipboard.h"
#include "app/tray_menu.h"
#include "windows/overlay.h"
#include "shell/app.h"
#include "support/keep_every_frame.h"
#include "support/wait.h"
#include "windows/tray.h"

#include <stdexcept>

namespace test_support {
namespace {

corvane::platform::FakeInputDevice microphone() {
    corvane::platform::FakeInputDevice d;
    d.handle = {"builtin", "Built-in Microphone"};
    d.default_config = corvane::platform::StreamConfig{1, 16000, corvane::platform::SampleFormat::F32, std::nullopt};
    return d;
}

} // namespace

DictationRig::DictationRig(DictationRigOptions options) {
    if (options.data_folder) {
        std::filesystem::create_directories(dir / "data");
        options.data_folder(dir / "data");
    }
    // One store for every rig of the process: threads a dictation leaves behind (timers, the voice
    // activity pre-load) may still read settings after their rig is gone.
    static const bool store_open = [] {
        corvane::open_settings_store(run_temp_dir(&corvane::close_settings_store));
        return true;
    }();
    (void)store_open;
    corvane::write_settings(corvane::default_app_settings());
    corvane::update_settings([&](corvane::AppSettings& s) {
        s.selected_model = options.engine_model ? "engine" : "scripted";
        s.audio_feedback = false;
        s.live_typing = corvane::LiveTypingMode::Off;
        s.paste_method = corvane::PasteMethod::CtrlV;
        if (options.settings) options.settings(s);
    });

    editor = desktop->add_window("editor");
    other = desktop->add_window("other");
    desktop->focus(editor);
    audio_host->set_input_devices({microphone()});
    audio_host->set_default_input("builtin");
    corvane::platform::FakeOutputDevice speakers;
    speakers.handle = {"spk", "Speakers"};
    audio_host->set_output_devices({speakers});
    audio_host->set_default_output("spk");

    models = std::make_shared<FakeModels>(dir / "data" / "models");
    models->put(onnx_file_model(dir / "data" / "models", "scripted"));
    if (options.engine_model)
        models->put(fixture_model(dir / "data" / "models", "engine", options.engine_type, *options.engine_model));
    corvane::TranscriptionEnv tenv;
    tenv.events = manager_events;
    tenv.settings = [] { return corvane::get_settings(); };
    tenv.is_recording = [this] { return audio && audio->is_recording(); };
    tenv.clock = timers;
    if (!options.engine_model) tenv.onnx_loader = scripted_loader(script);
    tenv.start_idle_watcher = false;
    transcription = *corvane::TranscriptionManager::create(models, tenv);

    corvane::AudioEnv aenv;
    aenv.host = audio_host;
    aenv.settings = [] { return corvane::get_settings(); };
    aenv.dirs.data_dir = dir / "data";
    aenv.dirs.resource_dir = source_dir();
    aenv.emitter = manager_events;
    aenv.clock = timers;
    corvane::AudioRecordingOptions aopts;
    aopts.recorder.chunk_poll = std::chrono::milliseconds(20);
    aopts.detector = options.detector ? options.detector
                                      : [](const std::filesystem::path&)
        -> common::Result<std::unique_ptr<corvane::audio_toolkit::VoiceActivityDetector>> {
        return std::unique_ptr<corvane::audio_toolkit::VoiceActivityDetector>(std::make_unique<KeepEveryFrame>());
    };
    aopts.is_clamshell = [] { return false; };
    audio = *corvane::AudioRecordingManager::create(aenv, transcription->stream_audio_tap(), aopts);

    corvane::HistoryEnv henv;
    henv.data_dir = dir / "data";
    henv.settings = [] { return corvane::get_settings(); };
    history = *corvane::HistoryManager::create(henv);

    std::shared_ptr<corvane::TextDelivery> delivery;
    if (options.text_delivery) {
        corvane::DeliveryEnv denv;
        denv.desktop = desktop->desktop();
        delivery = std::make_shared<corvane::TextDelivery>(std::move(denv));
    }
    std::shared_ptr<corvane::KeyboardSimulatorState> keysim;
    if (options.keysim) keysim = std::make_shared<corvane::KeyboardSimulatorState>(*desktop->desktop().make_key_sim());
    auto [sender, receiver] = common::channel<corvane::CoordinatorCommand>();
    commands_.emplace(std::move(receiver));
    auto coordinator = std::make_shared<corvane::TranscriptionCoordinator>(std::move(sender));
    auto dirs = std::make_shared<corvane::AppDirs>();
    dirs->data_dir = dir / "data";
    dirs->resource_dir = source_dir();
    host = std::make_unique<HeadlessApp>([&](corvane::shell::AppBuilder& b) {
        b.manage<common::Clock>(timers);
        b.manage(audio);
        b.manage(transcription);
        b.manage(history);
        b.manage(coordinator);
        b.manage(dirs);
        if (delivery) b.manage(delivery);
        if (keysim) b.manage(keysim);
        if (options.configure) options.configure(b);
    });
    if (options.tray)
        if (auto r = corvane::create_tray_icon(app(), corvane::on_tray_menu_event); !r) throw std::runtime_error(r.error());
    if (options.overlays) {
        corvane::create_recording_overlay(app());
        corvane::create_review_overlay(app());
    }
    host->settle();
}

DictationRig::~DictationRig() {
    desktop->release_hang();
    host.reset();
}

void DictationRig::change_settings(const std::function<void(corvane::AppSettings&)>& change) {
    corvane::update_settings(change);
}

void DictationRig::speak(std::size_t samples) {
    audio_host->push_samples("builtin", std::vector<float>(samples, 0.25f));
    audio_host->wait_delivered();
}

std::optional<corvane::CoordinatorCommand> DictationRig::next_command(std::chrono::milliseconds limit) {
    corvane::CoordinatorCommand c{corvane::CoordinatorCommand::ProcessingFinished{}};
    if (commands_->recv_for(limit, c) != common::RecvStatus::Value) return std::nullopt;
    return c;
}

bool DictationRig::wait_processing_finished() {
    for (;;) {
        auto c = next_command();
        if (!c) return false;
        if (std::holds_alternative<corvane::CoordinatorCommand::ProcessingFinished>(c->value)) break;
    }
    host->settle();
    return true;
}

std::vector<std::string> DictationRig::recordings() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(history->recordings_dir()))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<corvane::HistoryEntry> DictationRig::rows() const {
    auto page = history->get_history_entries(std::nullopt, std::nullopt);
    if (!page) throw std::runtime_error(page.error());
    return page->entries;
}

std::vector<std::string> DictationRig::overlay_events() const {
    std::vector<std::string> out;
    for (const auto& e : host->driver().events(corvane::kRecordingOverlayLabel)) out.push_back(e.event);
    return out;
}

std::optional<std::string> DictationRig::tray_icon() const {
    auto tray = host->driver().tray();
    if (!tray) return std::nullopt;
    return tray->icon.filename().string();
}

} // namespace test_support
