#pragma once
// The start and the stop of a dictation, both run on the transcription coordinator's thread, and
// the stop pipeline that the stop hands everything slow to.
//
// Start: model kickoff, a live stream when the model streams, the recording with its start sound
// and mute; then tray and overlay, "dictation-state" true and the cancel shortcut, or, when the
// recording cannot start, a typed "recording-error".
//
// Stop: "dictation-state" false, then the pipeline on the task pool while the stop sets tray and
// overlay to transcribing, unmutes and plays the stop sound (the pipeline shows nothing before
// those are done, so the recorder stops meanwhile): samples, the WAV file (written beside the transcription), the text
// from the live stream or a batch run, then either the live-typing finalize or the output step
// and the paste step, on the pipeline's thread, with the history row. A cancellation reaches a running
// pipeline only through the operation generation, which it checks at four points; every way out
// tells the coordinator that processing finished, and leaves no recording that no row names.
#include "audio_toolkit/audio/recorder.h"
#include "delivery/paste_transcription.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}
class AudioRecordingManager;
class TranscriptionManager;
class HistoryManager;

void transcribe_start(shell::App& app, std::string_view binding_id);
// before_check: called before each of the pipeline's four generation checks (tests cancel there).
void transcribe_stop(shell::App& app, std::string_view binding_id, bool post_process,
                     std::function<void(int check)> before_check = {});

// "microphone_permission_denied", "sound_server_unavailable", "no_input_device" or "unknown" for a
// start error text.
std::string_view recording_error_type(std::string_view error);
// Off without voice-activity detection; Live with it while a live stream runs; Normal otherwise.
audio_toolkit::VadMode capture_mode(bool vad_enabled, bool stream_started);
// "corvane-{seconds since the Unix epoch}.wav"
std::string recording_file_name(std::chrono::system_clock::time_point now);

// What the stop hands to the pipeline.
struct StopPipelineInputs {
    std::shared_ptr<shell::App> app;
    std::string binding_id;
    std::shared_ptr<AudioRecordingManager> audio;
    std::shared_ptr<TranscriptionManager> transcription;
    std::shared_ptr<HistoryManager> history;
    std::uint64_t generation = 0; // the operation generation read at the stop
    // The window focused at the stop: the text is for it (0: none known); ready once the stop has
    // looked it up.
    std::shared_future<TextTarget> target;
    bool post_process = false;
    bool stream_overlay = false; // the live overlay showed a live stream at the stop
    std::chrono::steady_clock::time_point posted; // when the stop handed the pipeline to its thread
    // Ready once the stop has set the tray and the overlay (on the main thread); the pipeline's own
    // tray and overlay changes wait for it (none to wait for when not valid), apart from the paste
    // step's end of the overlay, which is posted to the main thread after them.
    std::shared_future<void> stop_shown;
    // Called right before each of the four generation checks with its number (tests cancel there).
    std::function<void(int check)> before_check;
};

// The pipeline's body, on the calling thread (the stop runs it on the task pool).
void transcribe_stop_pipeline(StopPipelineInputs inputs);

} // namespace corvane
