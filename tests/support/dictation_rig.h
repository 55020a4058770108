#pragma once
// A running headless application with everything a dictation meets, on fakes: the settings store
// (one per process, reset to the defaults for each rig), the fake desktop with text delivery and the keyboard simulator (an
// editor window has the focus), the recording manager on the fake audio host, the transcription
// manager with a scripted engine, the history store, the tray and both overlay windows, and a
// coordinator handle whose queue the test reads. Timers of the overlay sleep on a fake clock that
// moves only when the test says so; delivery paces itself on a stepping clock.
#include "delivery/text_delivery.h"
#include "common/channel.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/fake_audio_host.h"
#include "settings/settings.h"
#include "support/fake_desktop.h"
#include "support/headless_app.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/stepping_clock.h"
#include "support/transcription_fakes.h"
#include "transcription_coordinator/transcription_coordinator.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Every member has an initialiser, so that a designated initialisation may name only some.
struct DictationRigOptions {
    bool keysim = true;        // register the keyboard simulator
    bool text_delivery = true; // register text delivery (clipboard, focus, keys)
    bool overlays = true;      // create both overlay windows
    bool tray = true;          // create the tray icon
    std::function<void(corvane::AppSettings&)> settings{}; // changes to the stored settings before start
    corvane::DetectorFactory detector{};                   // the microphone's detector; none: keeps every frame
    std::function<void(corvane::shell::AppBuilder&)> configure{}; // more of the application (a command handler, state)
    // Called with the data folder (made, empty) before anything is stored in it: a small file
    // system mounted there, for instance.
    std::function<void(const std::filesystem::path& data_dir)> data_folder{};
    // A generated model (a fixture folder) that the real engine of its type loads and transcribes
    // with, as the selected model "engine"; none: the scripted engine (the model "scripted").
    std::optional<std::filesystem::path> engine_model{};
    corvane::EngineType engine_type = corvane::EngineType::Parakeet;
};

class DictationRig {
public:
    explicit DictationRig(DictationRigOptions options = {});
    ~DictationRig();
    DictationRig(const DictationRig&) = delete;
    DictationRig& operator=(const DictationRig&) = delete;

    corvane::shell::App& app() { return host->app(); }
    corvane::shell::HeadlessDriver& driver() { return host->driver(); }
    void change_settings(const std::function<void(corvane::AppSettings&)>& change);

    // Pushes `samples` samples of speech to the microphone and lets them reach the recorder.
    void speak(std::size_t samples = 36 * 480);
    // The next coordinator command (within a bound), or none.
    std::optional<corvane::CoordinatorCommand> next_command(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for ProcessingFinished, then for the main thread's queue (the paste step) to run.
    bool wait_processing_finished();
    // Files in the recordings folder, by name.
    std::vector<std::string> recordings() const;
    std::vector<corvane::HistoryEntry> rows() const;
    // Names of the events pages received, in order (every window's page sees app-wide events).
    std::vector<std::string> overlay_events() const;
    std::optional<std::string> tray_icon() const; // file name of the current tray image

    TempDir dir;
    std::shared_ptr<common::FakeClock> timers = std::make_shared<common::FakeClock>();
    std::shared_ptr<SteppingClock> delivery_clock = std::make_shared<SteppingClock>();
    std::shared_ptr<FakeDesktop> desktop = FakeDesktop::create(delivery_clock);
    WindowId editor = 0, other = 0;
    std::shared_ptr<corvane::platform::FakeAudioHost> audio_host = std::make_shared<corvane::platform::FakeAudioHost>();
    std::shared_ptr<FakeModels> models;
    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    std::shared_ptr<corvane::AudioRecordingManager> audio;
    std::shared_ptr<corvane::TranscriptionManager> transcription;
    std::shared_ptr<corvane::HistoryManager> history;
    std::shared_ptr<RecordingEmitter> manager_events = std::make_shared<RecordingEmitter>();
    std::unique_ptr<HeadlessApp> host;

private:
    std::optional<common::Receiver<corvane::CoordinatorCommand>> commands_;
};

} // namespace test_support
