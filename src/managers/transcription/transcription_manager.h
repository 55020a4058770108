#pragma once
// TranscriptionManager: the one shared owner of the loaded speech engine and of everything around
// it: loading and unloading (with the idle watcher), batch transcription, and the state a live
// stream shares with the rest of the program. Created once at start-up and shared by
// std::shared_ptr; every operation may be called from any thread.
//
// Engines never run under a lock: a run takes the engine (together with its model id) out of the
// slot, runs it, and hands it back with restore_engine; an engine that comes back after the model
// was changed or unloaded meanwhile is released instead.
//
// Lock order: loading_mu_ (is_loading) before slot_mu_ (engine slot and current_model_id); see the
// fields.
#include "common/clock.h"
#include "common/result.h"
#include "catalog/model_info.h"
#include "managers/model/model_switch.h"
#include "managers/transcription/live_typing.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/long_audio.h"
#include "managers/transcription/model_state_event.h"
#include "managers/transcription/stream_audio_tap.h"
#include "phrases/field_stream.h"
#include "settings/settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane {

class ModelManager;

namespace shell {
class EventEmitter;
}

// What the manager uses of the model registry.
class TranscriptionModels {
public:
    virtual ~TranscriptionModels() = default;
    virtual std::optional<ModelInfo> get_model_info(std::string_view id) = 0;
    // The default model placed among the program's resources, when the id is that model.
    virtual std::optional<std::filesystem::path> bundled_model_path(std::string_view id) = 0;
    // The "models" folder of the application data folder.
    virtual std::filesystem::path models_dir() = 0;
    // A file of a hub repository in the shared hub cache (the revision, then "main").
    virtual std::optional<std::filesystem::path> find_in_hub_cache(std::string_view repo_id, std::string_view revision,
                                                                    std::string_view filename) = 0;
    virtual void update_model_capabilities(std::string_view id, bool supports_streaming, bool supports_translation,
                                           bool supports_language_detection, std::vector<std::string> languages) = 0;
};

// The registry access over the program's ModelManager.
std::shared_ptr<TranscriptionModels> model_manager_models(std::shared_ptr<ModelManager> manager);

// Builds the engine of an ONNX family from its model folder or file.
using OnnxEngineLoader = std::function<kestrune::EngineResult<std::unique_ptr<kestrune::LoadedOnnxEngine>>(
    kestrune::OnnxFamily family, const std::filesystem::path& path)>;

// Cleans a raw transcript (custom words, filler words, repeats, spacing). custom_words_in_engine:
// the words were already given to the model as its initial prompt (a native whisper model).
using TranscriptCleanup =
    std::function<std::string(std::string_view text, const AppSettings& settings, bool custom_words_in_engine)>;

struct TranscriptionEnv {
    std::shared_ptr<shell::EventEmitter> events; // "model-state-changed", typed "stream-text-event"
    std::function<AppSettings()> settings;       // read afresh on every use (required)
    std::function<bool()> is_recording;          // the recording manager; empty: not recording
    std::shared_ptr<common::Clock> clock;        // the real clock when null
    OnnxEngineLoader onnx_loader;                // kestrune::load_onnx_engine when empty
    TranscriptCleanup clean_text;                // clean_transcript_text when empty
    std::shared_ptr<LiveTyping> live_typing;     // types nothing when empty
    PauseDetectorFactory pause_detector;         // empty: a long recording is cut at the engine's limit
    std::chrono::nanoseconds idle_tick = std::chrono::seconds(10);
    std::chrono::nanoseconds stream_finish_timeout = std::chrono::seconds(30);
    bool start_idle_watcher = true;
};

class TranscriptionManager final : public ModelSwitchTarget,
                                   public std::enable_shared_from_this<TranscriptionManager> {
public:
    // Starts the idle watcher; fails only when its thread cannot be started.
    static common::Result<std::shared_ptr<TranscriptionManager>> create(std::shared_ptr<TranscriptionModels> models,
                                                                      TranscriptionEnv env);
    // The last release stops and joins the idle watcher.
    ~TranscriptionManager() override;
    TranscriptionManager(const TranscriptionManager&) = delete;
    TranscriptionManager& operator=(const TranscriptionManager&) = delete;

    // ---- the engine slot ----
    // Exclusive access to the slot (and the current model id) while held.
    class EngineGuard {
    public:
        std::optional<EngineSlot>& slot() { return *slot_; }

    private:
        friend class TranscriptionManager;
        EngineGuard(std::mutex& mu, std::optional<EngineSlot>& slot) : lock_(mu), slot_(&slot) {}
        std::unique_lock<std::mutex> lock_;
        std::optional<EngineSlot>* slot_;
    };
    EngineGuard lock_engine();

    // An engine is in the slot, or a live-stream worker has taken it out.
    bool is_model_loaded();
    std::optional<std::string> get_current_model();
    // Where the loaded engine runs: "onnx" for the built-in engines, the native back end's name for
    // a native model; none when no engine is in the slot.
    std::optional<std::string> bound_backend();

    // Releases the engine, forgets the model id, emits "unloaded". Cannot fail.
    void unload_model();
    // Unloads right after a use when `model_unload_timeout` is immediately.
    void unload_if_immediate(std::string_view reason);
    // Unloads a loaded engine whose model is not `model_id` (after the selection changed while
    // models are unloaded right after use, so the next dictation never runs the previous model).
    void unload_other_model(std::string_view model_id) override;
    // Hands back an engine that a run took out of the slot.
    void restore_engine(EngineSlot taken);

    // ---- loading ----
    // Starts loading the selected model in the background unless a load runs, or the selected
    // model is loaded and no reload is pending.
    void initiate_model_load();
    // Loads a model now on the calling thread. device_index: the command line's `device-index`.
    common::Status load_model(std::string_view model_id, std::optional<std::uint64_t> device_index);
    // The background load's body: loads `selected_model`, then clears is_loading and wakes waiters.
    void load_selected_model(bool for_reload);
    // The model switch holds is_loading around a load of its own: try_begin_loading sets it when
    // clear (false while a load runs); finish_loading clears it and wakes every waiter.
    bool try_begin_loading() override;
    void finish_loading() override;
    common::Status load_model(const std::string& model_id) override { return load_model(model_id, std::nullopt); }
    bool is_loading();
    // Set by the accelerator setting commands: the next background load reloads the model.
    void request_reload() { reload_pending_.store(true); }
    bool reload_pending() const { return reload_pending_.load(); }

    // Copies the accelerator settings into the engines' process-wide preferences.
    void apply_accelerator_settings();

    // ---- batch transcription ----
    // Turns one finished recording (16 kHz mono) into cleaned text with the loaded engine; waits
    // for a load in progress.
    common::Result<std::string> transcribe(std::span<const float> samples);

    // ---- idle unload ----
    // One turn of the idle watcher (the thread runs it every idle_tick).
    void idle_watcher_tick();
    std::uint64_t last_activity_ms() const { return last_activity_ms_.load(); }

    // ---- live stream ----
    // The tap the recorder forwards audio through (shared with the audio recording manager).
    const std::shared_ptr<StreamAudioTap>& stream_audio_tap() const { return stream_audio_tap_; }
    // Starts the live-stream worker for the dictation that begins; refusals are only logged.
    void start_stream();
    // Ends the stream and waits (at most the finish timeout) for its cleaned final text; none when
    // there is no stream or it produced no text.
    common::Result<std::optional<std::string>> finish_stream();
    // Ends the stream without waiting.
    void cancel_stream();
    // A worker holds a begun native stream.
    bool stream_active() const { return stream_active_.load(); }
    // A worker owns the stream slot (until it has ended).
    bool stream_worker_running() const { return stream_worker_id_.load() != 0; }
    // The raw final text of the last finished stream, taken (the stop pipeline's live typing).
    std::optional<std::string> take_last_stream_text();
    // Starts the field-streaming record of a dictation from that dictation's settings: every
    // dictation, streamed or not (the live-typing finalize of a batch model works from it too).
    void reset_field_stream(const AppSettings& settings);
    // A copy of the current stream's session record.
    FieldStream field_stream();
    // Runs fn on the stream's record under its lock (the stop pipeline's final commit).
    void with_field_stream(const std::function<void(FieldStream&)>& fn);
    // Set while chat dictation streams: the worker types nothing.
    void set_chat_dictation_active(bool on) { chat_dictation_active_.store(on); }

    TranscriptionManager(std::shared_ptr<TranscriptionModels> models, TranscriptionEnv env);

private:
    AppSettings settings() const { return env_.settings(); }
    std::uint64_t now_ms() const;
    void emit_state(const ModelStateEvent& event);
    void touch_last_activity() { last_activity_ms_.store(now_ms()); }
    common::Result<std::filesystem::path> resolve_model_path(std::string_view model_id);
    common::Result<LoadedEngine> build_engine(const ModelInfo& info, const std::filesystem::path& path,
                                              std::optional<std::uint64_t> device_index);
    common::Result<LoadedEngine> build_native_engine(const ModelInfo& info, const std::filesystem::path& path,
                                                     std::optional<std::uint64_t> device_index);
    // The language a run on model_id uses: the selected language as the model's info resolves it.
    std::string model_language(const AppSettings& s, std::string_view model_id);
    // The language and task of a native run or stream on model_id, from the settings and what the
    // loaded model reports.
    kestrune::native::NativeRunOptions native_run_options(const AppSettings& s, std::string_view model_id,
                                                          const kestrune::native::NativeCapabilities& caps);
    common::Result<std::string> run_native(kestrune::native::NativeSession& session, std::span<const float> samples,
                                           const AppSettings& s, std::string_view model_id,
                                           bool& custom_words_applied);
    // The engine on the whole recording: in one run, or, when it is longer than the engine takes,
    // piece by piece (cut at pauses) with the texts joined in order.
    common::Result<std::string> run_engine(EngineSlot& taken, std::span<const float> samples, const AppSettings& s,
                                           bool& custom_words_applied);
    common::Result<std::string> run_engine_once(EngineSlot& taken, std::span<const float> samples,
                                                const AppSettings& s, bool& custom_words_applied);
    std::vector<AudioPiece> split_long_recording(std::span<const float> samples, std::size_t limit);
    void start_idle_watcher();
    void run_stream_worker(common::Receiver<StreamCommand> commands, std::uint64_t id);
    void release_stream_worker_guard(std::uint64_t id);
    friend class StreamWorker; // the live-stream worker's steps (live_stream.cpp)

    struct WatcherState {
        std::mutex mu;
        std::condition_variable cv;
        bool shutdown = false; // idle_watcher_shutdown
    };

    // Fields in the order of their roles; each has its own lock or is atomic.
    //
    // Lock order: loading_mu_, then slot_mu_ (a batch run and initiate_model_load look at the slot
    // while no load can begin); loading_mu_, then the settings store's lock (initiate_model_load
    // reads the selection). Every other lock here is taken alone, and none is held while an
    // engine runs.
    std::shared_ptr<TranscriptionModels> model_manager_;
    TranscriptionEnv env_;
    std::mutex slot_mu_;                            // (after loading_mu_) engine slot and current_model_id
    std::optional<EngineSlot> engine_;              // the engine slot
    std::optional<std::string> current_model_id_;   // id of the model whose engine is loaded
    std::atomic<std::uint64_t> last_activity_ms_{0}; // ms since the Unix epoch of the last use
    std::shared_ptr<WatcherState> idle_watcher_;    // shutdown flag shared with the idle watcher
    std::mutex idle_watcher_handle_mu_;
    std::optional<std::thread> idle_watcher_handle_;
    std::mutex loading_mu_; // (before slot_mu_) is_loading
    bool is_loading_ = false;
    std::condition_variable loading_done_;
    std::atomic<bool> reload_pending_{false};
    // Live stream.
    std::shared_ptr<StreamAudioTap> stream_audio_tap_ = std::make_shared<StreamAudioTap>();
    std::atomic<bool> stream_active_{false};
    std::atomic<std::uint64_t> next_stream_id_{1};
    std::atomic<std::uint64_t> stream_worker_id_{0};     // worker that owns the stream slot
    std::atomic<std::uint64_t> engine_stream_holder_{0}; // worker that has taken the engine out
    std::mutex field_stream_mu_;
    FieldStream field_stream_; // guarded by field_stream_mu_
    std::mutex last_stream_text_mu_;
    std::optional<std::string> last_stream_text_;
    std::atomic<bool> chat_dictation_active_{false};
};

// The message of a caught exception ("unknown panic" when it carries none).
std::string panic_message(std::exception_ptr e);

} // namespace corvane
