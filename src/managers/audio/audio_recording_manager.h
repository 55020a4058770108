#pragma once
// The one object through which the program records dictation audio: the recording state machine
// (start, stop with the extra buffer, cancel by generation), the microphone stream's lifecycle (on
// demand or always on, the idle close, the named microphone with its cache), the recorder with its
// voice-activity detector, and the output mute while recording.
//
// The detector's model is loaded in the background by the first recording that trims silence, as
// the speech model is by the first dictation: a program that only waits for its shortcut does not
// hold the inference runtime. Nothing waits for it. The recording keeps its audio until the detector
// has arrived, and the detector runs over that audio when it comes. Without a detector (its model is
// missing or cannot be loaded) the microphone opens all the same and recordings keep all their
// sound; the load's failure is logged and kept (voice_activity_problem) until the next recording
// that trims silence tries the load again.
//
// In on-demand mode, what the first open of the microphone needs besides the stream itself is done
// at creation, in the background: the recorder is made, the sound server is connected to (the
// process's first connection costs more than any later one), the chosen device is looked up and
// its stream configuration chosen. The first dictation after a launch then opens its stream as fast
// as a later one. Nothing waits for this; a press meanwhile does what is still missing itself.
//
// Lock order, whenever more than one of these is held: transition, state, mode, is_open, did_mute,
// recorder, is_capturing, the detector's own lock; the device cache and the substitute last and
// alone. Only transition is held while the microphone opens, so the observers (is_recording,
// state, ...) answer at once.
#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio_env.h"
#include "common/result.h"
#include "managers/audio/microphone_choice.h"
#include "managers/transcription/stream_audio_tap.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane {

enum class MicrophoneMode : std::uint8_t { AlwaysOn = 0, OnDemand = 1 };

struct RecordingState {
    enum class Kind { Idle, Recording, Stopping };
    Kind kind = Kind::Idle;
    std::string binding_id; // the binding that started the recording (Recording only)
};

// Sends the levels to the recording overlay as "mic-level" while the overlay is in use.
void emit_mic_level(const AudioEnv& env, std::vector<float> levels);

using DetectorFactory = std::function<common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>>(
    const std::filesystem::path& model)>;

struct AudioRecordingOptions {
    audio_toolkit::RecorderTimings recorder;
    std::chrono::nanoseconds idle_close_delay = std::chrono::seconds(30);
    std::function<bool()> is_clamshell = lid_is_closed;
    // Builds the single-frame detector from the model file; none: the Silero model.
    DetectorFactory detector;
    // In on-demand mode, prepare the microphone's first open at creation (see the top of this file).
    bool prepare_microphone = true;
};

// How a recording ended, beside what it kept.
enum class RecordingEnd {
    Complete, // the microphone delivered sound to the end
    TooShort, // a press shorter than kShortestRecording (with less sound than that): nothing to use
    NoSound,  // the microphone delivered nothing, or its stream was lost with nothing kept
    CutShort, // the stream was lost during the recording; what came before is kept
};
inline constexpr std::chrono::milliseconds kShortestRecording{100};

struct FinishedRecording {
    std::vector<float> samples; // 16 kHz mono, filled up as stop_recording returns them
    RecordingEnd end = RecordingEnd::Complete;
    std::string why; // NoSound, CutShort: what happened to the microphone
    // It was to be trimmed to its speech, but the detector was still loading when it stopped (past
    // the recorder's detector_wait): its sound is kept as it came.
    bool untrimmed = false;
};

// Which dictation a mute step belongs to: its binding and the mute epoch at the time the step was
// planned. Any stop, cancel or stream close moves the epoch on, so a late mute step does nothing.
struct MuteTicket {
    std::string binding_id;
    std::uint64_t epoch = 0;
};

class AudioRecordingManager : public std::enable_shared_from_this<AudioRecordingManager> {
public:
    // Reads the settings; in always-on mode opens the stream at once. A microphone that cannot open
    // then does not stop the program: the failure is logged and kept (always_on_problem), and the
    // manager records on demand, each dictation opening the stream, until one has opened it; from
    // then on it stays open between dictations.
    static common::Result<std::shared_ptr<AudioRecordingManager>> create(AudioEnv env, std::shared_ptr<StreamAudioTap> tap,
                                                                         AudioRecordingOptions options = {});
    ~AudioRecordingManager();
    AudioRecordingManager(const AudioRecordingManager&) = delete;
    AudioRecordingManager& operator=(const AudioRecordingManager&) = delete;

    // --- recordings -------------------------------------------------------------------------
    common::Status try_start_recording(const std::string& binding_id, audio_toolkit::VadMode mode);
    // The samples (32-bit float, 16 kHz mono) of the recording of this binding; nothing when none
    // runs for it or when it was cancelled since `generation` was read.
    std::optional<std::vector<float>> stop_recording(const std::string& binding_id, std::uint64_t generation);
    // The same stop, with how the recording ended.
    std::optional<FinishedRecording> finish_recording(const std::string& binding_id, std::uint64_t generation);
    // Asks the recorder to end this binding's recording now, without waiting for its samples: the
    // caller's finish_recording takes them. Nothing is asked (the finish then asks itself) when
    // another binding or nothing records, an extra buffer is to be recorded after the key, or a
    // start or another stop holds the recorder; it never waits for them.
    void request_stop(const std::string& binding_id);
    void cancel_recording();
    bool is_recording() const;
    std::uint64_t operation_generation() const { return operation_generation_.load(); }

    // --- the microphone stream ---------------------------------------------------------------
    common::Status start_microphone_stream();
    void stop_microphone_stream();
    void schedule_idle_stream_close();
    void clear_device_cache();
    // Puts the recorder in its slot, without waiting for the detector's model and whether or not
    // the model could be loaded.
    common::Status ensure_recorder();
    DeviceCache& device_cache() { return device_cache_; }

    // What the microphone-mode and selected-microphone settings commands do after saving. A
    // microphone change during a recording only forgets the device: the recording keeps its stream,
    // and an open stream moves to the new device when the recording has ended.
    common::Status change_microphone_mode(bool always_on);
    common::Status change_selected_microphone();

    // --- output mute while recording ---------------------------------------------------------
    MuteTicket mute_ticket(const std::string& binding_id);
    // Mutes the default output when mute_while_recording is on, the stream is open and the
    // ticket's dictation still records.
    void apply_mute(const MuteTicket& ticket);
    // Restores the output's state from before the mute; ends every pending mute step. Also what
    // the program's exit does, so that a dictation cut off by Quit leaves the speakers as they were.
    void remove_mute();

    // --- observations ------------------------------------------------------------------------
    bool is_open() const;
    bool did_mute() const;
    MicrophoneMode mode() const;
    // Why the microphone that is to stay open could not be opened at start, while no dictation has
    // opened it since (nor the user changed the mode).
    std::optional<std::string> always_on_problem() const;
    // Why recordings are not trimmed to their speech: the voice-activity detector could not be
    // loaded. None while it runs, is still loading or no recording has asked for it yet.
    std::optional<std::string> voice_activity_problem() const;
    // Whether the detector's load is on its way.
    bool voice_activity_loading() const;
    // voice_activity_problem() once the load on its way has ended (waits at most `limit`).
    std::optional<std::string> voice_activity_problem_after_load(std::chrono::milliseconds limit) const;
    // The chosen microphone that was not there when the stream last opened, with the one opened in
    // its place; none when the chosen one (or the system default, when none is chosen) was opened.
    std::optional<MicrophoneSubstitute> microphone_substitute() const;
    RecordingState state() const;
    const AudioEnv& env() const { return env_; }

private:
    AudioRecordingManager(AudioEnv env, std::shared_ptr<StreamAudioTap> tap, AudioRecordingOptions options,
                          MicrophoneMode mode);
    void close_after_recording(); // on-demand: idle close, or a close right after the stop (beside it)
    void stop_microphone_stream_locked(); // under is_open_mu_
    void close_pending_stream_locked();   // under is_open_mu_: the close after a stop, if it is still to come
    // Closes the stream unless a recording or another change of the stream came since `token`; true
    // when it closed it.
    bool close_if_still_idle(std::uint64_t token);
    void open_always_on_at_start();
    void keep_open_once_opened(); // after an on-demand open: back to always-on when that waited for it
    // Waits the extra recording buffer (cut short by a cancellation).
    void wait_extra_buffer(std::uint64_t generation);
    void move_stream_after_device_change(); // after a recording during which the device changed
    void restore_output_locked(); // under did_mute_mu_
    // The file that says the output is muted by this program until the dictation's end restores it:
    // present from the mute on, so that the next start restores an output that a crash (or a kill)
    // left muted. None without a data folder.
    std::optional<std::filesystem::path> mute_marker() const;
    void restore_output_left_muted();

    // The detector of the model file: the single-frame detector inside the smoothing stage.
    common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> build_detector(
        const std::filesystem::path& model) const;
    // Loads the detector on a thread of its own, unless it is there or on its way (under
    // transition_mu_): the first time, and again after a load that failed.
    void start_detector_load();
    void load_detector_in_background();
    // Does ahead, on a thread of its own, what the first open of the microphone needs besides the
    // stream (see the top of this file).
    void start_microphone_preparation();
    void prepare_microphone();
    // The device an open would use now: the chosen microphone, else the system default.
    common::Result<platform::DeviceHandle> device_to_open();
    // After an open (under recorder_mu_): which microphone was chosen and whether it was found.
    void note_opened_microphone(const std::optional<std::string>& chosen, bool found);
    // No detector has come: recordings keep all their sound until a later load brings one. Logged
    // here, as an error when the cause differs from the last failed load's.
    void detector_unavailable(std::string why);

    // Reopens the microphone when its stream was lost since it opened (the device or the sound
    // server went away): a recording must never start on a stream that delivers nothing.
    common::Status reopen_if_lost();

    AudioEnv env_;
    AudioRecordingOptions options_;

    // Held by a start, a stop's first step, a cancel and the idle close from their first look at the
    // state to their last change of it: they happen one after the other, also while the microphone
    // opens. Never held by an observer.
    std::mutex transition_mu_;
    mutable std::mutex state_mu_;
    RecordingState state_;
    common::Clock::Instant recording_since_{}; // under state_mu_: when the recording started
    mutable std::mutex mode_mu_;
    MicrophoneMode mode_;
    std::optional<std::string> always_on_waiting_; // under mode_mu_: set while always-on waits to open (mode_ on demand)
    mutable std::mutex is_open_mu_;
    bool is_open_ = false;
    bool close_pending_ = false; // under is_open_mu_: the stream is open and closes right after the stop
    mutable std::mutex did_mute_mu_;
    bool did_mute_ = false;
    bool muted_before_ = false;    // the output's state before our mute
    std::uint64_t mute_epoch_ = 0; // moves on with every restore point
    mutable std::mutex recorder_mu_;
    std::unique_ptr<audio_toolkit::AudioRecorder> recorder_;
    mutable std::mutex is_capturing_mu_;
    bool is_capturing_ = false;
    // Filled in by the background load; the recorder and its worker share it.
    std::shared_ptr<audio_toolkit::SharedDetector> detector_ = std::make_shared<audio_toolkit::SharedDetector>();
    std::thread detector_load_; // the last load's thread; started and joined under transition_mu_ (and by the destructor)
    std::string last_detector_failure_; // only the loads touch it, and they run one after the other

    std::atomic<std::uint64_t> stream_activity_{0};
    std::atomic<std::uint64_t> operation_generation_{0};
    std::atomic<bool> device_changed_while_recording_{false};
    std::shared_ptr<StreamAudioTap> stream_tap_;
    DeviceCache device_cache_;
    mutable std::mutex substitute_mu_;
    std::optional<MicrophoneSubstitute> substitute_; // under substitute_mu_
};

// The start-of-dictation sequences: the start sound to its end, then the mute step.
// Always-on microphone: run before the recording starts.
void run_feedback_then_mute(const AudioEnv& env, AudioRecordingManager& manager, const MuteTicket& ticket);
// On-demand microphone: run after the recording has started; waits 100 ms first.
void run_delayed_feedback_and_mute(const AudioEnv& env, AudioRecordingManager& manager, const MuteTicket& ticket);
// Runs the sequence for the mode on a detached thread of its own.
void spawn_feedback_and_mute(std::shared_ptr<AudioRecordingManager> manager, MicrophoneMode mode, MuteTicket ticket);

} // namespace corvane
