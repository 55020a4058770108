#include "managers/audio/audio_recording_manager.h"

#include "audio_feedback/audio_feedback.h"
#include "audio_toolkit/audio/input_stream.h"
#include "audio_toolkit/audio/silero_vad.h"
#include "common/debug_fmt.h"
#include "common/files.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "managers/audio/output_mute.h"

#include <fmt/core.h>

#include <fstream>
#include <thread>

namespace corvane {
namespace {

using audio_toolkit::VadMode;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kPrefillFrames = 15;
constexpr std::size_t kHangoverFrames = 15;
constexpr std::size_t kLiveHangoverFrames = 90;
constexpr std::size_t kOnsetFrames = 2;
constexpr std::string_view kMuteMarker = "output_muted_by_dictation";
constexpr std::string_view kMuteMarkerText =
    "The program muted the sound output for a dictation; its next start unmutes it if it is still here.\n";
constexpr std::size_t kPadBelow = 16000;   // recordings under one second ...
constexpr std::size_t kPaddedLength = 20000; // ... are filled up to 1.25 s

std::string took(SteadyClock::time_point since) {
    return common::debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - since));
}

} // namespace

// ---- helpers -------------------------------------------------------------------------------------

void emit_mic_level(const AudioEnv& env, std::vector<float> levels) {
    if (!env.overlay_enabled || !env.overlay_enabled() || !env.emitter) return;
    common::ojson payload = common::ojson::array();
    for (float v : levels) payload.push_back(common::json_f32(v));
    try {
        env.emitter->emit_to("recording_overlay", "mic-level", payload);
    } catch (...) {
        // A level that cannot be delivered is simply not shown.
    }
}

// ---- construction --------------------------------------------------------------------------------

AudioRecordingManager::AudioRecordingManager(AudioEnv env, std::shared_ptr<StreamAudioTap> tap,
                                             AudioRecordingOptions options, MicrophoneMode mode)
    : env_(std::move(env)), options_(std::move(options)), mode_(mode), stream_tap_(std::move(tap)) {
    detector_->normal_hangover = kHangoverFrames;
    detector_->extended_hangover = kLiveHangoverFrames;
}

common::Result<std::shared_ptr<AudioRecordingManager>> AudioRecordingManager::create(AudioEnv env,
                                                                                     std::shared_ptr<StreamAudioTap> tap,
                                                                                     AudioRecordingOptions options) {
    auto settings = env.settings();
    auto mode = settings.always_on_microphone ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand;
    std::shared_ptr<AudioRecordingManager> m(
        new AudioRecordingManager(std::move(env), std::move(tap), std::move(options), mode));
    m->restore_output_left_muted();
    if (mode == MicrophoneMode::AlwaysOn)
        m->open_always_on_at_start();
    else if (m->options_.prepare_microphone)
        m->start_microphone_preparation();
    return m;
}

void AudioRecordingManager::start_microphone_preparation() {
    common::spawn_named("corvane-mic-prepare", kLogTarget, [weak = weak_from_this()] {
        try {
            if (auto self = weak.lock()) self->prepare_microphone();
        } catch (const std::exception& e) {
            common::log::warn(kLogTarget, "Preparing the microphone failed: {}", e.what());
        }
    }).detach();
}

common::Result<platform::DeviceHandle> AudioRecordingManager::device_to_open() {
    // The same look-up as an open's: a chosen microphone lands in the device cache.
    auto chosen = resolve_input_device(*env_.host, device_cache_, chosen_microphone(env_.settings(), options_.is_clamshell));
    if (!chosen) return std::unexpected(chosen.error());
    if (*chosen) return std::move(**chosen);
    auto fallback = env_.host->default_input_device();
    if (!fallback) return std::unexpected(fallback.error());
    if (!*fallback) return common::err("No input device found");
    return std::move(**fallback);
}

void AudioRecordingManager::prepare_microphone() {
    const auto started = SteadyClock::now();
    (void)ensure_recorder();
    std::shared_ptr<audio_toolkit::InputConfigCache> configs;
    {
        std::lock_guard l(recorder_mu_);
        if (recorder_) configs = recorder_->config_cache();
    }
    // Nothing to prepare is no failure: the first dictation tells the user what is wrong.
    auto device = device_to_open();
    if (!device) return common::log::debug(kLogTarget, "The microphone could not be prepared: {}", device.error());
    if (auto prepared = audio_toolkit::prepare_input_config(*env_.host, *device, *configs); !prepared)
        return common::log::debug(kLogTarget, "The microphone could not be prepared: {}", prepared.error());
    common::log::debug(kLogTarget, "Microphone prepared in {}", took(started));
}

void AudioRecordingManager::open_always_on_at_start() {
    auto opened = start_microphone_stream();
    if (opened) return;
    common::log::error(kLogTarget, "The microphone could not be opened at start: {}; each dictation opens it until it stays open",
                       opened.error());
    std::lock_guard l(mode_mu_);
    mode_ = MicrophoneMode::OnDemand;
    always_on_waiting_ = opened.error();
}

void AudioRecordingManager::keep_open_once_opened() {
    std::lock_guard l(mode_mu_);
    if (!always_on_waiting_) return;
    always_on_waiting_.reset();
    mode_ = MicrophoneMode::AlwaysOn;
    common::log::info(kLogTarget, "The microphone opened; it stays open between dictations");
}

AudioRecordingManager::~AudioRecordingManager() {
    if (detector_load_.joinable()) detector_load_.join();
    {
        std::lock_guard l(did_mute_mu_);
        if (did_mute_) restore_output_locked();
    }
    std::lock_guard l(recorder_mu_);
    recorder_.reset(); // closes the stream and joins the worker
}

// ---- recordings ----------------------------------------------------------------------------------

common::Status AudioRecordingManager::try_start_recording(const std::string& binding_id, VadMode mode) {
    std::lock_guard transition(transition_mu_);
    {
        std::lock_guard state_lock(state_mu_);
        if (state_.kind != RecordingState::Kind::Idle) return common::err("Already recording");
    }
    // The detector loads while the microphone opens; the recording waits for neither.
    if (mode != VadMode::Off) start_detector_load();
    // The microphone opens without the state lock: is_recording() answers meanwhile.
    if (this->mode() == MicrophoneMode::OnDemand) {
        stream_activity_.fetch_add(1); // voids any pending idle close
        if (auto r = start_microphone_stream(); !r) {
            common::log::error(kLogTarget, "Failed to open microphone stream: {}", r.error());
            return std::unexpected(r.error());
        }
        keep_open_once_opened();
    }
    if (auto r = reopen_if_lost(); !r) return r;
    {
        std::lock_guard rec_lock(recorder_mu_);
        if (!recorder_) return common::err("Recorder not available");
        // A recorder whose stream is closed cannot capture: that is an error, not a start.
        if (auto r = recorder_->start(mode); !r) return common::err("Recorder not available");
    }
    {
        std::lock_guard l(is_capturing_mu_);
        is_capturing_ = true;
    }
    {
        std::lock_guard state_lock(state_mu_);
        state_ = RecordingState{RecordingState::Kind::Recording, binding_id};
        recording_since_ = env_.time().now();
    }
    common::log::debug(kLogTarget, "Recording started for binding {}", binding_id);
    return {};
}

common::Status AudioRecordingManager::reopen_if_lost() {
    std::optional<std::string> lost;
    {
        std::lock_guard rec_lock(recorder_mu_);
        if (recorder_) lost = recorder_->stream_lost();
    }
    if (!lost) return {};
    common::log::warn(kLogTarget, "The microphone stream was lost ({}); reopening it", *lost);
    stop_microphone_stream();
    if (auto r = start_microphone_stream(); !r) {
        common::log::error(kLogTarget, "Failed to reopen the microphone stream: {}", r.error());
        return common::err(fmt::format("Failed to reopen the microphone stream: {}", r.error()));
    }
    return {};
}

std::optional<std::vector<float>> AudioRecordingManager::stop_recording(const std::string& binding_id,
                                                                        std::uint64_t generation) {
    auto finished = finish_recording(binding_id, generation);
    if (!finished) return std::nullopt;
    return std::move(finished->samples);
}

void AudioRecordingManager::request_stop(const std::string& binding_id) {
    if (env_.settings().extra_recording_buffer_ms > 0) return;
    std::unique_lock transition(transition_mu_, std::try_to_lock);
    if (!transition) return;
    {
        std::lock_guard l(state_mu_);
        if (state_.kind != RecordingState::Kind::Recording || state_.binding_id != binding_id) return;
    }
    std::unique_lock l(recorder_mu_, std::try_to_lock);
    if (l && recorder_) (void)recorder_->request_stop();
}

std::optional<FinishedRecording> AudioRecordingManager::finish_recording(const std::string& binding_id,
                                                                        std::uint64_t generation) {
    common::Clock::Duration pressed{};
    {
        std::lock_guard transition(transition_mu_); // a start in progress ends first
        std::lock_guard l(state_mu_);
        if (state_.kind != RecordingState::Kind::Recording || state_.binding_id != binding_id) return std::nullopt;
        state_.kind = RecordingState::Kind::Stopping;
        pressed = env_.time().now() - recording_since_;
    }
    wait_extra_buffer(generation);
    const auto stopping = SteadyClock::now();

    FinishedRecording finished;
    std::size_t heard = 0;
    std::optional<std::string> lost;
    {
        std::lock_guard l(recorder_mu_);
        if (!recorder_) {
            common::log::error(kLogTarget, "Recorder not available");
        } else if (auto r = recorder_->stop(); !r) {
            common::log::error(kLogTarget, "stop() failed: {}", r.error());
        } else {
            finished.samples = std::move(*r);
            finished.untrimmed = recorder_->untrimmed();
            heard = recorder_->heard();
            lost = recorder_->stream_lost();
            if (lost)
                common::log::error(kLogTarget, "The microphone stream was lost during the recording ({}); {} samples kept",
                                   *lost, finished.samples.size());
        }
    }
    {
        std::lock_guard l(is_capturing_mu_);
        is_capturing_ = false;
    }
    {
        std::lock_guard l(state_mu_);
        state_ = RecordingState{};
    }
    const auto stopped = SteadyClock::now();
    remove_mute();
    const auto unmuted = SteadyClock::now();
    if (mode() == MicrophoneMode::OnDemand) close_after_recording();
    const auto closed = SteadyClock::now();
    move_stream_after_device_change();
    common::log::debug(kLogTarget, "recording finish steps: stop={} unmute={} close={} device_move={}",
                       common::debug_duration(stopped - stopping), common::debug_duration(unmuted - stopped),
                       common::debug_duration(closed - unmuted), common::debug_duration(SteadyClock::now() - closed));

    if (operation_generation_.load() != generation) {
        common::log::debug(kLogTarget, "Recording stop cancelled; discarding captured samples");
        return std::nullopt;
    }
    // What the recording amounts to. A press too short to say anything in is no failure of the
    // microphone, whatever it delivered meanwhile.
    if (pressed < kShortestRecording && heard < kShortestRecording.count() * 16) {
        finished.end = RecordingEnd::TooShort;
    } else if (heard == 0 || (lost && finished.samples.empty())) {
        finished.end = RecordingEnd::NoSound;
        finished.why = lost.value_or("no sound arrived from the microphone");
    } else if (lost) {
        finished.end = RecordingEnd::CutShort;
        finished.why = *lost;
    }
    if (finished.end != RecordingEnd::Complete)
        common::log::warn(kLogTarget, "Recording for binding {} ended {}: {}", binding_id,
                          finished.end == RecordingEnd::TooShort ? "too short"
                          : finished.end == RecordingEnd::NoSound ? "without sound"
                                                                  : "cut short",
                          finished.why.empty() ? common::debug_duration(pressed) : finished.why);
    auto& samples = finished.samples;
    if (!samples.empty() && samples.size() < kPadBelow) samples.resize(kPaddedLength, 0.0f);
    return finished;
}

void AudioRecordingManager::wait_extra_buffer(std::uint64_t generation) {
    const std::uint64_t extra = env_.settings().extra_recording_buffer_ms;
    if (extra == 0) return;
    common::log::debug(kLogTarget, "Extra recording buffer: sleeping {}ms before stopping", extra);
    auto& clock = env_.time();
    const auto begin = clock.now();
    const auto wanted = std::chrono::milliseconds(extra);
    for (;;) {
        auto elapsed = clock.now() - begin;
        if (elapsed >= wanted) break;
        if (operation_generation_.load() != generation) {
            common::log::debug(kLogTarget, "Recording stop cancelled during extra buffer");
            break;
        }
        auto remaining = wanted - elapsed;
        clock.sleep_for(std::min<common::Clock::Duration>(remaining, std::chrono::milliseconds(25)));
    }
}

void AudioRecordingManager::cancel_recording() {
    operation_generation_.fetch_add(1);
    std::lock_guard transition(transition_mu_);
    std::unique_lock state_lock(state_mu_);
    switch (state_.kind) {
    case RecordingState::Kind::Recording: {
        state_ = RecordingState{};
        state_lock.unlock();
        {
            std::lock_guard l(recorder_mu_);
            if (recorder_) (void)recorder_->stop();
        }
        {
            std::lock_guard l(is_capturing_mu_);
            is_capturing_ = false;
        }
        remove_mute();
        if (mode() == MicrophoneMode::OnDemand) close_after_recording();
        move_stream_after_device_change();
        return;
    }
    case RecordingState::Kind::Stopping:
        common::log::debug(kLogTarget, "Cancellation requested while recording is stopping");
        return;
    case RecordingState::Kind::Idle:
        return;
    }
}

bool AudioRecordingManager::is_recording() const {
    std::lock_guard l(state_mu_);
    return state_.kind != RecordingState::Kind::Idle;
}

void AudioRecordingManager::close_after_recording() {
    if (env_.settings().lazy_stream_close) return schedule_idle_stream_close();
    // The samples are in hand: the stream closes beside what follows the stop (the transcription),
    // not before it. Whatever opens the stream first closes it (start_microphone_stream), so the
    // next recording opens the microphone chosen then.
    std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
    if (weak.expired()) return stop_microphone_stream();
    {
        std::lock_guard open_lock(is_open_mu_);
        if (!is_open_) return;
        close_pending_ = true;
    }
    common::blocking_pool().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard open_lock(self->is_open_mu_);
        self->close_pending_stream_locked();
    });
}

bool AudioRecordingManager::close_if_still_idle(std::uint64_t token) {
    std::lock_guard transition(transition_mu_);
    std::lock_guard state_lock(state_mu_);
    // A recording started since (or another change of the stream) keeps the stream as it is.
    if (stream_activity_.load() != token || state_.kind != RecordingState::Kind::Idle) return false;
    stop_microphone_stream();
    return true;
}

void AudioRecordingManager::close_pending_stream_locked() {
    if (!close_pending_) return;
    close_pending_ = false;
    stop_microphone_stream_locked();
}

// ---- the microphone stream -----------------------------------------------------------------------

common::Status AudioRecordingManager::start_microphone_stream() {
    std::lock_guard open_lock(is_open_mu_);
    close_pending_stream_locked();
    if (is_open_) {
        common::log::debug(kLogTarget, "Microphone stream already active");
        return {};
    }
    const auto started = SteadyClock::now();
    std::lock_guard mute_lock(did_mute_mu_);
    did_mute_ = false;
    auto settings = env_.settings();

    auto failed_to_open = [](const std::string& why) { return common::err(fmt::format("Failed to open recorder: {}", why)); };
    auto t0 = SteadyClock::now();
    const auto chosen = chosen_microphone(settings, options_.is_clamshell);
    auto device = resolve_input_device(*env_.host, device_cache_, chosen);
    if (!device) return failed_to_open(device.error());
    auto device_resolve = took(t0);

    t0 = SteadyClock::now();
    if (auto r = ensure_recorder(); !r) return r;
    auto vad_ensure = took(t0);

    std::lock_guard rec_lock(recorder_mu_);
    t0 = SteadyClock::now();
    if (recorder_) {
        auto first = recorder_->open(*device);
        // The retry is for a device that went away; a sound server that cannot be reached would
        // only be waited for a second time.
        if (!first && platform::is_sound_server_error(first.error().message)) return failed_to_open(first.error().message);
        if (!first) {
            common::log::warn(kLogTarget, "Recorder open failed ({}); re-resolving device and retrying once",
                              first.error().message);
            clear_device_cache();
            device = resolve_input_device(*env_.host, device_cache_, chosen);
            if (!device) return failed_to_open(device.error());
            auto second = recorder_->open(*device);
            if (!second) return failed_to_open(second.error().message);
        }
        note_opened_microphone(chosen, device->has_value());
    }
    common::log::debug(kLogTarget, "mic stream breakdown: device_resolve={} vad_ensure={} open={}", device_resolve,
                       vad_ensure, took(t0));
    is_open_ = true;
    common::log::info(kLogTarget, "Microphone stream initialized in {}", took(started));
    return {};
}

void AudioRecordingManager::note_opened_microphone(const std::optional<std::string>& chosen, bool found) {
    std::optional<MicrophoneSubstitute> substitute;
    if (chosen && !found) {
        substitute = MicrophoneSubstitute{*chosen, std::nullopt};
        if (const auto& opened = recorder_->device())
            if (auto name = platform::device_name(*opened)) substitute->used = *name;
        common::log::info(kLogTarget, "The chosen microphone '{}' is not there; recording from '{}' instead", *chosen,
                          substitute->used.value_or("?"));
    }
    std::lock_guard l(substitute_mu_);
    substitute_ = std::move(substitute);
}

void AudioRecordingManager::stop_microphone_stream() {
    std::lock_guard open_lock(is_open_mu_);
    close_pending_ = false;
    stop_microphone_stream_locked();
}

void AudioRecordingManager::stop_microphone_stream_locked() {
    if (!is_open_) return;
    std::lock_guard mute_lock(did_mute_mu_);
    if (did_mute_) restore_output_locked();
    ++mute_epoch_;
    {
        std::lock_guard rec_lock(recorder_mu_);
        if (recorder_) {
            bool capturing;
            {
                std::lock_guard l(is_capturing_mu_);
                capturing = is_capturing_;
            }
            if (capturing) {
                (void)recorder_->stop();
                std::lock_guard l(is_capturing_mu_);
                is_capturing_ = false;
            }
            recorder_->close();
        }
    }
    is_open_ = false;
    common::log::debug(kLogTarget, "Microphone stream stopped");
}

void AudioRecordingManager::schedule_idle_stream_close() {
    const std::uint64_t token = stream_activity_.fetch_add(1) + 1;
    std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
    auto clock = env_.clock ? env_.clock : common::real_clock();
    const auto delay = options_.idle_close_delay;
    common::spawn_named("corvane-mic-close", kLogTarget, [weak, clock, token, delay] {
        try {
            clock->sleep_for(delay);
            auto self = weak.lock();
            if (!self) return;
            if (self->close_if_still_idle(token))
                common::log::info(kLogTarget, "Closing idle microphone stream after {}", common::debug_duration(delay));
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "idle microphone close failed: {}", e.what());
        }
    }).detach();
}

void AudioRecordingManager::clear_device_cache() {
    std::lock_guard l(device_cache_.mu);
    device_cache_.entry.reset();
}

common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> AudioRecordingManager::build_detector(
    const std::filesystem::path& model) const {
    auto detector = options_.detector ? options_.detector(model) : audio_toolkit::load_silero_detector(model);
    if (!detector) return common::err(fmt::format("Failed to create SileroVad: {}", detector.error()));
    return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<audio_toolkit::SmoothedVad>(
        std::move(*detector), kPrefillFrames, kHangoverFrames, kOnsetFrames));
}

void AudioRecordingManager::start_detector_load() {
    {
        std::lock_guard l(detector_->mu);
        if (detector_->detector || detector_->loading) return;
        if (detector_->missing) common::log::info(kLogTarget, "Loading the voice-activity detector again");
        // A retry tells of its own failure; meanwhile the detector is on its way, not missing.
        detector_->missing.reset();
        detector_->loading = true;
    }
    if (detector_load_.joinable()) detector_load_.join(); // a load that failed: its thread has done its work
    load_detector_in_background();
}

void AudioRecordingManager::load_detector_in_background() {
    auto model = env_.dirs.resource(audio_toolkit::kSileroModelResource);
    if (!model) return detector_unavailable("Failed to resolve VAD path: no resource folder");
    detector_load_ = common::spawn_named("corvane-vad-load", kLogTarget, [this, model = *model] {
        common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> built = common::err("");
        const auto started = SteadyClock::now();
        try {
            built = build_detector(model);
        } catch (const std::exception& e) {
            built = common::err(fmt::format("Failed to create SileroVad: {}", e.what()));
        }
        if (!built) return detector_unavailable(built.error());
        common::log::debug(kLogTarget, "Voice-activity detector loaded in {}", took(started));
        {
            std::lock_guard l(detector_->mu);
            detector_->detector = std::move(*built);
            detector_->loading = false;
        }
        detector_->arrived.notify_all();
    });
}

void AudioRecordingManager::detector_unavailable(std::string why) {
    if (why != last_detector_failure_)
        common::log::error(kLogTarget, "Silence trimming is off, recordings keep all their sound: {}", why);
    else
        common::log::debug(kLogTarget, "The voice-activity detector still cannot be loaded: {}", why);
    last_detector_failure_ = why;
    {
        std::lock_guard l(detector_->mu);
        detector_->missing = std::move(why);
        detector_->loading = false;
    }
    detector_->arrived.notify_all();
}

common::Status AudioRecordingManager::ensure_recorder() {
    std::lock_guard l(recorder_mu_);
    if (recorder_) return {};
    auto recorder = std::make_unique<audio_toolkit::AudioRecorder>(env_.host, options_.recorder);
    recorder->with_vad(detector_);
    recorder->with_level_callback([env = env_](std::vector<float> levels) { emit_mic_level(env, std::move(levels)); });
    recorder->with_frame_callback([tap = stream_tap_](std::span<const float> samples, bool speech) {
        if (tap) tap->push_audio(samples, speech);
    });
    recorder_ = std::move(recorder);
    return {};
}

common::Status AudioRecordingManager::change_microphone_mode(bool always_on) {
    const auto wanted = always_on ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand;
    const auto current = mode();
    if (wanted == current) {
        std::lock_guard l(mode_mu_);
        always_on_waiting_.reset(); // on demand is what the user chose now
        return {};
    }
    if (wanted == MicrophoneMode::AlwaysOn) {
        stream_activity_.fetch_add(1);
        if (auto r = start_microphone_stream(); !r)
            return common::err(fmt::format("Failed to update microphone mode: {}", r.error()));
    } else if (!is_recording()) {
        stream_activity_.fetch_add(1);
        stop_microphone_stream();
    }
    std::lock_guard l(mode_mu_);
    mode_ = wanted;
    always_on_waiting_.reset();
    return {};
}

common::Status AudioRecordingManager::change_selected_microphone() {
    clear_device_cache();
    if (is_recording()) {
        device_changed_while_recording_.store(true);
        return {};
    }
    if (!is_open()) return {};
    stream_activity_.fetch_add(1);
    stop_microphone_stream();
    if (auto r = start_microphone_stream(); !r)
        return common::err(fmt::format("Failed to update selected device: {}", r.error()));
    return {};
}

void AudioRecordingManager::move_stream_after_device_change() {
    if (!device_changed_while_recording_.exchange(false) || !is_open()) return;
    stream_activity_.fetch_add(1);
    stop_microphone_stream();
    if (auto r = start_microphone_stream(); !r) common::log::error(kLogTarget, "Failed to update selected device: {}", r.error());
}

// ---- mute ------------------------------------------------------------------------------------------

MuteTicket AudioRecordingManager::mute_ticket(const std::string& binding_id) {
    std::lock_guard l(did_mute_mu_);
    return MuteTicket{binding_id, mute_epoch_};
}

void AudioRecordingManager::apply_mute(const MuteTicket& ticket) {
    if (!env_.settings().mute_while_recording) return;
    std::lock_guard state_lock(state_mu_);
    if (state_.kind != RecordingState::Kind::Recording || state_.binding_id != ticket.binding_id) return;
    const bool open = is_open();
    std::lock_guard mute_lock(did_mute_mu_);
    if (mute_epoch_ != ticket.epoch || !open) return;
    if (!did_mute_) muted_before_ = output_muted(*env_.host).value_or(false);
    if (!muted_before_) {
        // Written before the mute: an output muted by us always has its marker.
        if (auto marker = mute_marker())
            if (auto w = common::write_file_atomic(*marker, kMuteMarkerText, 0600); !w)
                common::log::warn(kLogTarget, "Cannot note the output's mute on disk: {}", w.error());
    }
    set_output_mute(*env_.host, true);
    did_mute_ = true;
    common::log::debug(kLogTarget, "Mute applied");
}

void AudioRecordingManager::remove_mute() {
    std::lock_guard l(did_mute_mu_);
    ++mute_epoch_;
    if (!did_mute_) return;
    restore_output_locked();
    common::log::debug(kLogTarget, "Mute removed");
}

void AudioRecordingManager::restore_output_locked() {
    // A mute the user had set before the dictation stays.
    if (!muted_before_) {
        set_output_mute(*env_.host, false);
        if (auto marker = mute_marker()) {
            std::error_code ec;
            std::filesystem::remove(*marker, ec);
        }
    }
    did_mute_ = false;
}

std::optional<std::filesystem::path> AudioRecordingManager::mute_marker() const {
    if (!env_.dirs.data_dir) return std::nullopt;
    return *env_.dirs.data_dir / kMuteMarker;
}

void AudioRecordingManager::restore_output_left_muted() {
    auto marker = mute_marker();
    std::error_code ec;
    if (!marker || !std::filesystem::exists(*marker, ec)) return;
    common::log::info(kLogTarget, "The output was left muted by a dictation the program did not finish; unmuting it");
    if (auto r = env_.host->set_default_output_mute(false); !r) {
        common::log::warn(kLogTarget, "Cannot unmute the output left muted: {}", r.error());
        return; // the next start tries again
    }
    std::filesystem::remove(*marker, ec);
}

// ---- observations ----------------------------------------------------------------------------------

bool AudioRecordingManager::is_open() const {
    std::lock_guard l(is_open_mu_);
    return is_open_ && !close_pending_;
}
bool AudioRecordingManager::did_mute() const {
    std::lock_guard l(did_mute_mu_);
    return did_mute_;
}
MicrophoneMode AudioRecordingManager::mode() const {
    std::lock_guard l(mode_mu_);
    return mode_;
}
std::optional<std::string> AudioRecordingManager::always_on_problem() const {
    std::lock_guard l(mode_mu_);
    return always_on_waiting_;
}
std::optional<std::string> AudioRecordingManager::voice_activity_problem() const {
    std::lock_guard l(detector_->mu);
    return detector_->missing;
}
bool AudioRecordingManager::voice_activity_loading() const {
    std::lock_guard l(detector_->mu);
    return detector_->loading;
}
std::optional<std::string> AudioRecordingManager::voice_activity_problem_after_load(std::chrono::milliseconds limit) const {
    std::unique_lock l(detector_->mu);
    detector_->arrived.wait_for(l, limit, [&] { return !detector_->loading; });
    return detector_->missing;
}
std::optional<MicrophoneSubstitute> AudioRecordingManager::microphone_substitute() const {
    std::lock_guard l(substitute_mu_);
    return substitute_;
}
RecordingState AudioRecordingManager::state() const {
    std::lock_guard l(state_mu_);
    return state_;
}

// ---- start-of-dictation sequences --------------------------------------------------------------------

void run_feedback_then_mute(const AudioEnv& env, AudioRecordingManager& manager, const MuteTicket& ticket) {
    audio_feedback::play_feedback_sound_blocking(env);
    manager.apply_mute(ticket);
}

void run_delayed_feedback_and_mute(const AudioEnv& env, AudioRecordingManager& manager, const MuteTicket& ticket) {
    env.time().sleep_for(std::chrono::milliseconds(100));
    common::log::debug(kLogTarget, "Handling delayed audio feedback/mute sequence");
    audio_feedback::play_feedback_sound_blocking(env);
    manager.apply_mute(ticket);
}

void spawn_feedback_and_mute(std::shared_ptr<AudioRecordingManager> manager, MicrophoneMode mode, MuteTicket ticket) {
    auto body = [manager = std::move(manager), mode, ticket = std::move(ticket)] {
        try {
            if (mode == MicrophoneMode::AlwaysOn)
                run_feedback_then_mute(manager->env(), *manager, ticket);
            else
                run_delayed_feedback_and_mute(manager->env(), *manager, ticket);
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "feedback and mute sequence failed: {}", e.what());
        }
    };
    common::spawn_named("corvane-feedback", kLogTarget, std::move(body)).detach();
}

} // namespace corvane
