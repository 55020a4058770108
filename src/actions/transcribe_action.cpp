#include "actions/transcribe_action.h"

#include "actions/dictation_events.h"
#include "actions/live_typing_finalize.h"
#include "actions/transcription_output.h"
#include "shell/app_clock.h"
#include "audio_feedback/audio_feedback.h"
#include "audio_toolkit/audio/utils.h"
#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "delivery/uia.h"
#include "common/debug_fmt.h"
#include "common/free_memory.h"
#include "common/log.h"
#include "common/redact.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "windows/overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shortcut/cancel_shortcut.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "windows/tray.h"

#include <fmt/core.h>

#include <future>

namespace corvane {

// Tells the coordinator that processing has finished, whichever way the pipeline and the paste
// step end.
class FinishGuard {
public:
    explicit FinishGuard(shell::App& app) : coordinator_(app.try_state<TranscriptionCoordinator>()) {}
    ~FinishGuard() { notify_coordinator_finished(coordinator_); }
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;

    // The text is on its way: presses from now on are handled once the delivery has ended.
    void delivery_started() {
        if (coordinator_) coordinator_->notify_delivery_started();
    }

private:
    std::shared_ptr<TranscriptionCoordinator> coordinator_;
};

namespace {

using Stopwatch = std::chrono::steady_clock;

constexpr std::uint64_t kErrorCardMs = 8000;
constexpr std::uint64_t kEndHintMs = 2500; // a dictation that ends with a hint instead of text
constexpr std::uint64_t kStartHintMs = 2500; // what the user should know about a dictation that starts
constexpr std::chrono::milliseconds kDetectorLoadLimit{10000}; // a start's hint waits this long for the detector's load
// The overlay's error kind of a microphone that delivered no sound during a recording.
constexpr std::string_view kMicrophoneStopped = "microphone_stopped";

std::string since(Stopwatch::time_point start) { return common::debug_duration(Stopwatch::now() - start); }

bool contains_lower(std::string_view lower_text, std::string_view needle) {
    return lower_text.find(needle) != std::string_view::npos;
}

// ---- start --------------------------------------------------------------------------------------

// A live stream when the selected model can stream; whether one was started.
bool start_stream_when_supported(shell::App& app, TranscriptionManager& transcription, const AppSettings& s) {
    auto models = app.try_state<ModelManager>();
    auto info = models ? models->get_model_info(s.selected_model) : std::nullopt;
    if (!info || !info->supports_streaming) return false;
    transcription.start_stream();
    return true;
}

// The overlay at the press, while the microphone opens ("starting"): shown by the main thread, so
// that the microphone's open does not wait for it. What the start shows next (the recording, or the
// error card) is shown after it.
void show_starting_overlay(shell::App& app, OverlayStyle style) {
    if (style == OverlayStyle::None || app.exiting()) return;
    app.post([weak = app.weak_from_this()] {
        if (auto a = weak.lock()) show_overlay(*a, "starting");
    });
}

void show_start_overlay(shell::App& app, OverlayStyle style, bool stream_started) {
    switch (style) {
    case OverlayStyle::None: return;
    case OverlayStyle::Minimal: show_overlay(app, "recording"); return;
    case OverlayStyle::Live: show_overlay(app, stream_started ? "streaming" : "recording"); return;
    }
}

// The recording with its start sound and mute, in the order of the microphone mode the manager is
// in (on demand while an always-on microphone has not opened yet).
common::Status start_recording(AudioRecordingManager& audio, const std::shared_ptr<AudioRecordingManager>& shared,
                               const std::string& binding, audio_toolkit::VadMode mode, const AppSettings& s) {
    if (audio.mode() == MicrophoneMode::AlwaysOn) {
        common::log::debug(kLogTarget, "Always-on mode: Playing audio feedback immediately");
        // The mute waits for the start sound; without a sound it would come before the recording
        // has begun and be dropped, so it follows the start instead.
        const bool sound_first = s.audio_feedback;
        if (sound_first) spawn_feedback_and_mute(shared, MicrophoneMode::AlwaysOn, audio.mute_ticket(binding));
        auto r = audio.try_start_recording(binding, mode);
        if (!r) common::log::debug(kLogTarget, "Recording failed: {}", r.error());
        else if (!sound_first) spawn_feedback_and_mute(shared, MicrophoneMode::AlwaysOn, audio.mute_ticket(binding));
        return r;
    }
    common::log::debug(kLogTarget, "On-demand mode: Starting recording first, then audio feedback");
    const auto started = Stopwatch::now();
    auto r = audio.try_start_recording(binding, mode);
    if (!r) {
        common::log::debug(kLogTarget, "Failed to start recording: {}", r.error());
        return r;
    }
    common::log::debug(kLogTarget, "Recording started in {}", since(started));
    spawn_feedback_and_mute(shared, MicrophoneMode::OnDemand, audio.mute_ticket(binding));
    return r;
}

// What the user should know about the recording that has just started: that it comes from another
// microphone than the chosen one, which is not there; else that it keeps all its sound when it
// should be trimmed to the speech but no voice-activity detector could be loaded. The first such
// recording after the launch has only just begun the detector's load: a failure is told when the
// load has ended, while a recording still runs.
void tell_about_the_recording(shell::App& app, const std::shared_ptr<AudioRecordingManager>& audio,
                              audio_toolkit::VadMode mode) {
    if (auto substitute = audio->microphone_substitute())
        return show_overlay_hint(app, "microphoneMissing", std::nullopt, kStartHintMs, false,
                                 {{"chosen", substitute->chosen}, {"used", substitute->used.value_or("")}});
    if (mode == audio_toolkit::VadMode::Off) return;
    if (audio->voice_activity_problem()) return show_overlay_hint(app, "silenceTrimmingOff", std::nullopt, kStartHintMs);
    if (!audio->voice_activity_loading()) return;
    common::spawn_named("corvane-vad-hint", kLogTarget, [weak = app.weak_from_this(), audio] {
        if (!audio->voice_activity_problem_after_load(kDetectorLoadLimit) || !audio->is_recording()) return;
        if (auto a = weak.lock()) show_overlay_hint(*a, "silenceTrimmingOff", std::nullopt, kStartHintMs);
    }).detach();
}

// The overlay's microphone error card of this kind, hidden after a while (or the overlay hidden
// when it is not in use).
void show_microphone_error(shell::App& app, std::string_view kind) {
    if (get_settings().overlay_style == OverlayStyle::None) return hide_recording_overlay(app);
    show_overlay(app, "error");
    const auto generation = OVERLAY_SHOW_GENERATION.load();
    app.emit_to(kRecordingOverlayLabel, "overlay-error", common::ojson{{"kind", kind}});
    schedule_overlay_hide(app, generation, kErrorCardMs);
}

void report_start_failure(shell::App& app, TranscriptionManager& transcription, const std::string& error) {
    transcription.cancel_stream();
    change_tray_icon(app, TrayIconState::Idle);
    const std::string type(recording_error_type(error));
    show_microphone_error(app, type);
    app.emit("recording-error", common::ojson{{"error_type", type}, {"detail", error}});
}

// ---- the stop pipeline --------------------------------------------------------------------------

// The recording's file from the moment its save starts: removed again unless a history row came to
// name it.
class RecordingFile {
public:
    ~RecordingFile() {
        (void)finish();
        if (!written_ || named_) return;
        std::error_code ec;
        std::filesystem::remove(*written_, ec);
        if (ec) common::log::warn(kLogTarget, "Failed to remove the unused recording {}: {}", written_->string(), ec.message());
    }

    // The samples are shared with the transcription, which runs meanwhile.
    void start(std::filesystem::path path, std::shared_ptr<const std::vector<float>> samples) {
        expected_ = samples->size();
        pending_ = common::blocking_pool().spawn([path = std::move(path), samples = std::move(samples)] {
            return audio_toolkit::save_new_wav_file(path, *samples);
        });
    }

    // Waits for the save and checks the file, the first time (later calls answer the same); true
    // when it holds the recording. False when no save was started.
    bool finish() {
        if (!pending_.valid()) return kept_;
        kept_ = wait_and_check();
        return kept_;
    }

    // The name a history row stores (the name actually written).
    std::string file_name() const { return written_ ? written_->filename().string() : std::string(); }
    void named() { named_ = true; }

private:
    bool wait_and_check() {
        common::Result<std::filesystem::path> saved = common::err("");
        try {
            saved = pending_.get();
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "WAV save task panicked: {}", e.what());
            return false;
        }
        if (!saved) {
            common::log::error(kLogTarget, "Failed to save WAV file: {}", saved.error());
            return false;
        }
        written_ = *saved;
        if (auto v = audio_toolkit::verify_wav_file(*written_, expected_); !v) {
            common::log::error(kLogTarget, "WAV verification failed: {}", v.error());
            return false;
        }
        return true;
    }

    std::future<common::Result<std::filesystem::path>> pending_;
    bool kept_ = false; // what finish() found
    std::optional<std::filesystem::path> written_;
    std::uint64_t expected_ = 0;
    bool named_ = false;
};

class StopPipeline {
public:
    explicit StopPipeline(StopPipelineInputs in)
        : in_(std::move(in)), app_(*in_.app), finished_(std::make_shared<FinishGuard>(app_)) {}

    void run() {
        common::log::debug(kLogTarget, "Starting async transcription task for binding: {}", in_.binding_id);
        common::log::debug(kLogTarget, "stop pipeline queued for {}", since(in_.posted));
        const auto stop_started = Stopwatch::now();
        // The recording stops and is transcribed while the stop's own tray and overlay changes are
        // made on the main thread; they come before any change this pipeline makes (posted there
        // after them, or after let_the_stop_show).
        auto finished = in_.audio->finish_recording(in_.binding_id, in_.generation);
        if (!finished) {
            common::log::debug(kLogTarget, "No samples retrieved from recording stop");
            in_.transcription->cancel_stream();
            return hide_and_idle();
        }
        auto& samples = finished->samples;
        common::log::debug(kLogTarget, "Recording stopped and samples retrieved in {}, sample count: {}",
                           since(stop_started), samples.size());
        if (cancelled(1, "Transcription operation cancelled after recording stop")) {
            in_.transcription->cancel_stream();
            return;
        }
        if (ended_without_text(*finished)) return;
        // One buffer for the recording's file and the transcription, not a copy for each.
        const auto recorded = std::make_shared<const std::vector<float>>(std::move(samples));
        recording_.start(in_.history->recordings_dir() / recording_file_name(app_clock(app_)->system_now()), recorded);
        const auto transcription_started = Stopwatch::now();
        auto text = obtain_text(*recorded);
        const auto transcribed = Stopwatch::now();
        if (cancelled(2, "Transcription operation cancelled before output handling")) return;
        if (!text) {
            wav_saved_ = recording_.finish();
            return transcription_failed(text.error());
        }
        common::log::debug(kLogTarget, "Transcription completed in {}: {}",
                           common::debug_duration(transcribed - transcription_started), common::fmt_redacted_text(*text));
        const auto settings = get_settings();
        if (settings.live_typing != LiveTypingMode::Off) {
            finished_->delivery_started();
            const LiveTypingStop stop{[this] { return target().window; }, [this] { return finish_recording_file(); },
                                      [this] { let_the_stop_show(); }};
            auto live = live_typing_finalize(app_, *in_.transcription, *text, in_.history.get(), stop);
            finish_recording_file();
            if (live.row_stored() && wav_saved_) recording_.named();
            row_ = std::move(live.row);
            *text_place_ = live.text;
        } else if (!deliver(*text, settings)) {
            return;
        }
        // The text has gone where it belongs; what the user should know about what was kept of the
        // dictation follows, else about its recording.
        tell_after_the_text(about_the_recording(*finished));
    }

private:
    // A recording that gives nothing to transcribe tells the user why and ends the dictation: a
    // press too short to say anything in, a microphone that delivered no sound (an error), or no
    // speech in what it delivered. True when the dictation ended here.
    bool ended_without_text(const FinishedRecording& finished) {
        std::optional<std::string_view> hint;
        if (finished.end == RecordingEnd::TooShort) {
            hint = "recordingTooShort";
        } else if (finished.end == RecordingEnd::NoSound) {
            common::log::error(kLogTarget, "The microphone delivered no sound: {}", finished.why);
        } else if (finished.samples.empty()) {
            common::log::debug(kLogTarget, "Recording produced no audio samples; skipping persistence");
            hint = "noSpeech";
        } else {
            return false;
        }
        in_.transcription->cancel_stream();
        let_the_stop_show();
        if (hint)
            show_overlay_hint(app_, *hint, std::nullopt, kEndHintMs, /*over_current=*/true);
        else
            show_microphone_error(app_, kMicrophoneStopped);
        change_tray_icon(app_, TrayIconState::Idle);
        return true;
    }

    // What the user should know about a recording that gave text: that the microphone was lost
    // during it, else that it was not trimmed to its speech (the detector was still loading when it
    // stopped).
    static std::optional<std::string_view> about_the_recording(const FinishedRecording& finished) {
        if (finished.end == RecordingEnd::CutShort) return "recordingCutShort";
        if (finished.untrimmed) return "silenceNotTrimmed";
        return std::nullopt;
    }

    // The hint after the text has been delivered, in place of the overlay the delivery leaves: what
    // was kept of the dictation (kept_hint), else what there is to know about its recording. Chosen
    // on the main thread, after the paste step's end of the overlay; the paste step has said where the text is.
    void tell_after_the_text(std::optional<std::string_view> recording_hint) {
        if (app_.exiting()) return;
        // Holds the coordinator's finish until it is shown: a dictation started meanwhile keeps its overlay.
        app_.post([app = in_.app, recording = wav_saved_, row = std::move(row_), place = text_place_, recording_hint,
                   finished = finished_] {
            const auto hint = kept_hint(recording, row, *place).or_else([&] { return recording_hint; });
            if (hint) show_overlay_hint(*app, *hint, std::nullopt, kEndHintMs, /*over_current=*/true);
            (void)finished;
        });
    }

    // The window focused at the stop (the stop looks it up while the recorder stops).
    TextTarget target() const { return in_.target.valid() ? in_.target.get() : TextTarget{}; }

    // The recording a history row names: none when it could not be saved.
    std::string kept_recording() const { return wav_saved_ ? recording_.file_name() : std::string(); }

    // Waits for the recording's file and names it as kept_recording does.
    std::string finish_recording_file() {
        wav_saved_ = recording_.finish();
        return kept_recording();
    }

    // Waits until the stop's own tray and overlay changes are made (transcribe_stop): what the
    // pipeline shows comes after them.
    void let_the_stop_show() {
        if (!in_.stop_shown.valid()) return;
        if (in_.stop_shown.wait_for(shell::kMainThreadWaitLimit) != std::future_status::ready)
            common::log::warn(kLogTarget, "The stop's tray and overlay changes did not come within {}",
                              common::debug_duration(shell::kMainThreadWaitLimit));
    }

    // Hides the overlay and sets the tray to idle.
    void hide_and_idle() {
        let_the_stop_show();
        hide_recording_overlay(app_);
        change_tray_icon(app_, TrayIconState::Idle);
    }

    // One generation check: true (after the log line and hide and idle) when a cancellation came.
    bool cancelled(int check, std::string_view message) {
        if (in_.before_check) in_.before_check(check);
        if (in_.audio->operation_generation() == in_.generation) return false;
        common::log::debug(kLogTarget, "{}", message);
        hide_and_idle();
        return true;
    }

    // The live stream's final text, or a batch run over the samples when no stream ran or the
    // stream's text is blank.
    common::Result<std::string> obtain_text(std::span<const float> samples) {
        auto streamed = in_.transcription->finish_stream();
        if (!streamed) return std::unexpected(streamed.error());
        if (*streamed && !common::trim_ws(**streamed).empty()) return std::move(**streamed);
        return in_.transcription->transcribe(samples);
    }

    void transcription_failed(const std::string& error) {
        if (cancelled(3, "Transcription operation cancelled after transcription error")) return;
        common::log::error(kLogTarget, "Transcription failed: {}", error);
        app_.emit("transcription-error", error);
        if (wav_saved_) {
            auto row = in_.history->save_entry(recording_.file_name(), "", in_.post_process, std::nullopt, std::nullopt);
            if (row) recording_.named();
            else common::log::error(kLogTarget, "Failed to save failed history entry: {}", row.error());
        }
        hide_and_idle();
    }

    // The output step, then the paste step on this thread while the recording's save and the
    // history row are made beside it: neither the disk (slow when busy) nor a busy main thread holds
    // the text up, and a paste that waits long for its window does not hold up the row. False when a
    // cancellation came before the paste step.
    bool deliver(const std::string& text, const AppSettings& s) {
        if (in_.post_process) {
            let_the_stop_show();
            if (in_.stream_overlay) emit_stream_phase(app_, true);
            else show_overlay(app_, "processing");
        }
        const auto output_started = Stopwatch::now();
        auto output = process_transcription_output(app_, text, in_.post_process);
        if (cancelled(4, "Transcription operation cancelled before paste")) return false;
        const auto output_done = Stopwatch::now();
        auto kept = common::blocking_pool().spawn([this, &text, &output] { keep_the_dictation(text, output); });
        WaitOnLeaving keeping(kept);
        // A program that is quitting types nothing more; the row is still stored.
        const bool paste = !output.final_text.empty() && !closing();
        if (paste) paste_transcription_step(paste_job(output, common::count_words(text), s));
        else *text_place_ = TextPlace::Nowhere;
        common::log::debug(kLogTarget, "stop-path steps: output={} paste={}", common::debug_duration(output_done - output_started),
                           common::debug_duration(Stopwatch::now() - output_done));
        kept.get();
        if (!paste) hide_and_idle();
        return true;
    }

    // The recording's file and the dictation's history row (which names the file when it was saved).
    void keep_the_dictation(const std::string& text, const TranscriptionOutput& output) {
        const auto started = Stopwatch::now();
        wav_saved_ = recording_.finish();
        const auto wav_done = Stopwatch::now();
        row_ = keep_dictation(*in_.history, kept_recording(), text, in_.post_process, output.post_processed_text,
                              output.post_process_prompt);
        if (row_ && *row_ && wav_saved_) recording_.named();
        else if (row_ && !*row_) common::log::error(kLogTarget, "Failed to save history entry: {}", row_->error());
        common::log::debug(kLogTarget, "dictation kept: wav_wait={} history={}", common::debug_duration(wav_done - started),
                           common::debug_duration(Stopwatch::now() - wav_done));
    }

    // Waits for a task that uses the pipeline's members before the pipeline can go.
    struct WaitOnLeaving {
        std::future<void>& task;
        ~WaitOnLeaving() {
            if (task.valid()) task.wait();
        }
    };

    bool closing() const {
        if (!app_.exiting()) return false;
        common::log::error(kLogTarget, "Failed to paste transcription: the application is closing");
        return true;
    }

    // What the paste step needs of the output.
    PasteJob paste_job(const TranscriptionOutput& output, std::uint64_t words, const AppSettings& s) {
        const bool processed = in_.post_process && output.post_processed_text.has_value();
        const bool spoken = s.punctuation_mode == DictationPunctuation::Spoken && !processed;
        PasteJob job;
        job.app = in_.app;
        job.final_text = output.final_text;
        job.audio = in_.audio;
        job.generation = in_.generation;
        job.word_count = words;
        job.layout_commands = spoken || s.voice_layout_commands;
        job.spoken_punctuation = spoken;
        job.target = target();
        job.finished = finished_;
        job.text_place = text_place_;
        finished_->delivery_started();
        return job;
    }

    StopPipelineInputs in_;
    shell::App& app_;
    // Let go last, after an unused recording is gone; the paste step holds it too.
    std::shared_ptr<FinishGuard> finished_;
    RecordingFile recording_;
    bool wav_saved_ = false;
    std::optional<common::Result<HistoryEntry>> row_; // the dictation's history row, once stored (or not)
    // Where the text is, as the delivery says when it has ended (the paste step sets it).
    std::shared_ptr<TextPlace> text_place_ = std::make_shared<TextPlace>(TextPlace::Window);
};

} // namespace

std::string_view recording_error_type(std::string_view error) {
    if (audio_toolkit::is_permission_denied_error(error)) return "microphone_permission_denied";
    if (platform::is_sound_server_error(error)) return "sound_server_unavailable";
    const auto lower = common::to_lower(error);
    if (contains_lower(lower, "no input device found") ||
        (contains_lower(lower, "failed to fetch preferred config") && contains_lower(lower, "coreaudio")))
        return "no_input_device";
    return "unknown";
}

audio_toolkit::VadMode capture_mode(bool vad_enabled, bool stream_started) {
    if (!vad_enabled) return audio_toolkit::VadMode::Off;
    return stream_started ? audio_toolkit::VadMode::Live : audio_toolkit::VadMode::Normal;
}

std::string recording_file_name(std::chrono::system_clock::time_point now) {
    return fmt::format("corvane-{}.wav", std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

void transcribe_start(shell::App& app, std::string_view binding_id) {
    const auto started = Stopwatch::now();
    const std::string binding(binding_id);
    common::log::debug(kLogTarget, "TranscribeAction::start called for binding: {}", binding);
    auto transcription = app.state<TranscriptionManager>();
    auto audio = app.state<AudioRecordingManager>();

    // The microphone opens first: what the user says right after the press is only kept once it
    // records, and the tray and the overlay can follow. Meanwhile the overlay says that the
    // dictation is starting (a sound server that does not answer keeps the open waiting). The
    // voice-activity model is not waited for either: the first recording begins its load, and keeps
    // its audio until it is there.
    transcription->initiate_model_load();
    const auto kickoff = Stopwatch::now();
    const auto settings = get_settings();
    transcription->reset_field_stream(settings);
    const bool stream_started = start_stream_when_supported(app, *transcription, settings);
    const auto mode = capture_mode(settings.vad_enabled, stream_started);
    const auto plan = Stopwatch::now();
    common::log::debug(kLogTarget, "Microphone mode - always_on: {}", settings.always_on_microphone);
    show_starting_overlay(app, settings.overlay_style);
    auto recording = start_recording(*audio, audio, binding, mode, settings);
    const auto recorded = Stopwatch::now();
    if (recording) {
        change_tray_icon(app, TrayIconState::Recording);
        show_start_overlay(app, settings.overlay_style, stream_started);
        tell_about_the_recording(app, audio, mode);
        emit_dictation_state(app, true);
        register_cancel_shortcut(app);
    } else {
        report_start_failure(app, *transcription, recording.error());
    }
    common::log::debug(kLogTarget, "start-path steps: model_kickoff={} settings+stream_plan={} recording={} tray+overlay={}",
                       common::debug_duration(kickoff - started), common::debug_duration(plan - kickoff),
                       common::debug_duration(recorded - plan), since(recorded));
    common::log::debug(kLogTarget, "TranscribeAction::start completed in {}", since(started));
}

namespace {

// The stop's tray and overlay changes, on the main thread in one task (several calls made from
// another thread each wait there for the main thread); the future is ready once they are made, or
// once the task is dropped unrun by a main loop that has ended.
std::shared_future<void> show_the_stop(shell::App& app, bool stream_overlay) {
    auto shown = std::make_shared<std::promise<void>>();
    auto ready = shown->get_future().share();
    const auto asked = Stopwatch::now();
    app.run_on_main([app = app.shared_from_this(), stream_overlay, shown, asked] {
        const auto started = Stopwatch::now();
        change_tray_icon(*app, TrayIconState::Transcribing);
        const auto tray = Stopwatch::now();
        if (stream_overlay) emit_stream_phase(*app, false);
        else show_overlay(*app, "transcribing");
        shown->set_value();
        common::log::debug(kLogTarget, "stop display steps: main_thread_wait={} tray={} overlay={}",
                           common::debug_duration(started - asked), common::debug_duration(tray - started), since(tray));
    });
    return ready;
}

// The window that has the focus now (0: none known, or no text delivery), with its traits when the
// text will be pasted (`pastes`): the paste's chord depends on them, and they are read here while
// the recording stops rather than after the transcription.
TextTarget focused_target_of(shell::App& app, bool pastes) noexcept {
    try {
        auto delivery = try_text_delivery(app);
        if (!delivery) return {};
        TextTarget target(delivery->focused_window());
        if (pastes && target.window != 0)
            target.traits = platform::traits_of_window(delivery->desktop().focus.get(), target.window);
        // Whether its control takes text is asked meanwhile: the delivery wants it after the transcription.
        field_nav::ask_whether_it_takes_text(*delivery, target.window);
        return target;
    } catch (const std::exception& e) {
        common::log::error(kLogTarget, "The focused window could not be read: {}", e.what());
    }
    return {};
}

} // namespace

void transcribe_stop(shell::App& app, std::string_view binding_id, bool post_process,
                     std::function<void(int check)> before_check) {
    auto audio = app.state<AudioRecordingManager>();
    // The recorder stops now, while the pipeline is handed on; the pipeline takes the samples.
    audio->request_stop(std::string(binding_id));
    // The cancel key is let go at once too: its release on the display thread is then done before
    // the text's keys wait there.
    unregister_cancel_shortcut(app);
    emit_dictation_state(app, false);
    const auto started = Stopwatch::now();
    common::log::debug(kLogTarget, "TranscribeAction::stop called for binding: {}", binding_id);
    StopPipelineInputs in;
    in.app = app.shared_from_this();
    in.binding_id = std::string(binding_id);
    in.audio = audio;
    in.transcription = app.state<TranscriptionManager>();
    in.history = app.state<HistoryManager>();
    in.post_process = post_process;
    in.before_check = std::move(before_check);
    // The window the text is for is looked up while the recorder stops: the pipeline needs it only
    // once it delivers.
    std::promise<TextTarget> target;
    in.target = target.get_future().share();
    in.stream_overlay = get_settings().overlay_style == OverlayStyle::Live && in.transcription->stream_active();
    in.generation = in.audio->operation_generation();
    // The recorder stops on the pipeline's thread while the tray and the overlay change on the main
    // thread, in one task posted before the pipeline: what the pipeline posts there (the paste
    // step's end of the overlay, the hints after it) runs after it, and its other changes wait for
    // stop_shown.
    in.stop_shown = show_the_stop(app, in.stream_overlay);
    in.posted = Stopwatch::now();
    common::task_pool().post([in = std::move(in)]() mutable { transcribe_stop_pipeline(std::move(in)); });
    const auto posted = Stopwatch::now();
    const auto settings = get_settings();
    target.set_value(
        focused_target_of(app, settings.live_typing == LiveTypingMode::Off && is_clipboard_method(settings.paste_method)));
    const auto target_known = Stopwatch::now();
    audio->remove_mute();
    if (settings.audio_feedback) {
        const auto& env = audio->env();
        if (auto path = audio_feedback::resolve_feedback_sound_path(env, settings.sound_theme, audio_feedback::SoundType::Stop))
            audio_feedback::spawn_feedback_sound_thread(env, *path);
    }
    common::log::debug(kLogTarget, "stop action steps: posted={} target={} rest={}", common::debug_duration(posted - started),
                       common::debug_duration(target_known - posted), since(target_known));
    common::log::debug(kLogTarget, "TranscribeAction::stop completed in {}", since(started));
}

void transcribe_stop_pipeline(StopPipelineInputs inputs) {
    StopPipeline(std::move(inputs)).run();
    // The recording's samples, its WAV file's copy and the engine's run over them are freed now:
    // what the allocator keeps of them goes back while the program waits for the next dictation.
    common::release_free_memory();
}

} // namespace corvane
