// The live stream of a dictation: start, finish and cancel on the manager's side, and the worker
// that feeds a streaming native model while the user speaks.
#include "managers/transcription/transcription_manager.h"

#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "ipc/typed_events.h"
#include "kestrune/native/stream.h"
#include "managers/transcription/language_options.h"
#include "managers/transcription/stream_events.h"
#include "shell/events.h"

#include <fmt/core.h>

namespace corvane {
namespace {

constexpr auto kReceiveTimeout = std::chrono::milliseconds(40);
constexpr auto kStatsInterval = std::chrono::seconds(5);
constexpr std::uint32_t kParakeetBufferedSecond = 560;

double secs(common::Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

std::uint64_t ms_since(common::Clock::Instant from, common::Clock::Instant now) {
    if (now < from) return 0;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
}

struct StreamStats {
    common::Clock::Duration compute{0};
    std::uint64_t frames_fed = 0;
    std::uint64_t updates_emitted = 0;
    std::uint64_t samples_streamed = 0;
    std::uint64_t input_received_ms = 0;
    std::uint64_t committed_audio_ms = 0;
    std::uint64_t buffered_ms = 0;
    std::uint32_t revision = 0;

    void keep(const kestrune::native::NativeStreamUpdate& u) {
        input_received_ms = u.input_received;
        committed_audio_ms = u.committed_audio;
        buffered_ms = u.buffered;
        revision = u.revision;
    }
    double streamed_secs() const { return double(samples_streamed) / 16000.0; }
    double ratio() const { return secs(compute) > 0 ? streamed_secs() / secs(compute) : 0.0; }
};

void log_stream_finalized(const StreamStats& s, std::size_t chars) {
    common::log::info(kLogTarget,
                      "Live preview finalized in {:.2f}s model compute for {:.2f}s streamed audio ({:.2f}x real-time): "
                      "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} "
                      "updates emitted, {} chars",
                      secs(s.compute), s.streamed_secs(), s.ratio(), double(s.input_received_ms) / 1000.0,
                      double(s.committed_audio_ms) / 1000.0, s.buffered_ms, s.revision, s.frames_fed,
                      s.updates_emitted, chars);
}

// Receives until the channel closes, a Cancel comes, or a Finish comes (answered with none).
void drain_stream_commands(common::Receiver<StreamCommand>& commands) {
    while (auto command = commands.recv()) {
        if (std::holds_alternative<StreamCommand::Cancel>(command->value)) break;
        if (auto* finish = std::get_if<StreamCommand::Finish>(&command->value)) {
            finish->reply.send(std::nullopt);
            break;
        }
    }
    commands.close();
}

std::string_view latency_name(StreamLatency l) {
    switch (l) {
    case StreamLatency::Fast: return "Fast";
    case StreamLatency::Balanced: return "Balanced";
    case StreamLatency::Accurate: return "Accurate";
    }
    return "Balanced";
}

} // namespace

// ---- the manager's side --------------------------------------------------------------------------

void TranscriptionManager::start_stream() {
    if (stream_audio_tap_->is_active() || stream_worker_id_.load() != 0) {
        common::log::warn(kLogTarget, "start_stream called while a stream worker is already active");
        return;
    }
    const std::uint64_t id = next_stream_id_.fetch_add(1);
    std::uint64_t expected = 0;
    if (!stream_worker_id_.compare_exchange_strong(expected, id)) {
        common::log::warn(kLogTarget, "start_stream lost a race with another stream worker");
        return;
    }
    auto [tx, rx] = common::channel<StreamCommand>();
    stream_audio_tap_->open(std::move(tx));
    stream_active_.store(false);
    reset_field_stream(settings());
    {
        std::lock_guard l(last_stream_text_mu_);
        last_stream_text_.reset();
    }
    try {
        common::spawn_named("corvane-live-stream", kLogTarget,
                            [self = shared_from_this(), rx = std::move(rx), id]() mutable {
                                self->run_stream_worker(std::move(rx), id);
                            })
            .detach();
    } catch (const std::exception& e) {
        // No worker: free the slot so this dictation is transcribed in batch and the next can stream.
        stream_audio_tap_->clear();
        release_stream_worker_guard(id);
        common::log::error(kLogTarget, "Failed to start the live-stream worker: {}", e.what());
    }
}

common::Result<std::optional<std::string>> TranscriptionManager::finish_stream() {
    auto sender = stream_audio_tap_->take_sender();
    if (!sender) return std::optional<std::string>();
    auto [reply_tx, reply_rx] = common::channel<std::optional<std::string>>();
    if (!sender->send(StreamCommand{StreamCommand::Finish{std::move(reply_tx)}})) return std::optional<std::string>();
    std::optional<std::string> answer;
    const auto status = reply_rx.recv_for(env_.stream_finish_timeout, answer);
    if (status == common::RecvStatus::Timeout) {
        stream_active_.store(false);
        return common::err(fmt::format("Timed out waiting {} for live transcription to finalize",
                                       common::debug_duration(env_.stream_finish_timeout)));
    }
    if (status == common::RecvStatus::Disconnected || !answer) return std::optional<std::string>();
    {
        std::lock_guard l(last_stream_text_mu_);
        last_stream_text_ = *answer;
    }
    const auto s = settings();
    auto cleaned = env_.clean_text(*answer, s, false);
    unload_if_immediate("streaming transcription");
    return std::optional<std::string>(std::move(cleaned));
}

void TranscriptionManager::cancel_stream() {
    if (auto sender = stream_audio_tap_->take_sender()) sender->send(StreamCommand{StreamCommand::Cancel{}});
    env_.live_typing->discard_queued();
    stream_active_.store(false);
}

std::optional<std::string> TranscriptionManager::take_last_stream_text() {
    std::lock_guard l(last_stream_text_mu_);
    return std::exchange(last_stream_text_, std::nullopt);
}

void TranscriptionManager::reset_field_stream(const AppSettings& s) {
    std::lock_guard l(field_stream_mu_);
    field_stream_ = build_field_stream(s);
}

FieldStream TranscriptionManager::field_stream() {
    std::lock_guard l(field_stream_mu_);
    return field_stream_;
}

void TranscriptionManager::with_field_stream(const std::function<void(FieldStream&)>& fn) {
    std::lock_guard l(field_stream_mu_);
    fn(field_stream_);
}

void TranscriptionManager::release_stream_worker_guard(std::uint64_t id) {
    if (stream_worker_id_.load() == id) stream_active_.store(false);
    std::uint64_t expected = id;
    engine_stream_holder_.compare_exchange_strong(expected, 0);
    expected = id;
    stream_worker_id_.compare_exchange_strong(expected, 0);
}

// ---- the worker ------------------------------------------------------------------------------------

// One run of the live-stream worker, step by step: wait for a load to end, take the engine out of
// the slot, begin the native stream, feed it the dictation's audio until Finish or Cancel, then hand
// the engine back and answer. On every way out the worker releases its claims (only those still its
// own).
class StreamWorker {
public:
    StreamWorker(TranscriptionManager& m, common::Receiver<StreamCommand> commands, std::uint64_t id)
        : guard_{&m, id}, m_(m), commands_(std::move(commands)), id_(id) {}

    void run();

private:
    struct Guard {
        TranscriptionManager* m;
        std::uint64_t id;
        ~Guard() { m->release_stream_worker_guard(id); }
    };

    // The first three return false when the worker gave up (the reason is logged, the commands
    // drained).
    bool take_engine();
    bool check_streaming();
    bool begin_stream();
    void feed_until_end();
    bool take_command();
    void feed(const StreamCommand::AudioChunk& chunk);
    void finalize(StreamCommand::Finish& finish);
    void publish();
    void log_progress();
    void end();
    void recover();
    bool give_up(bool clear_tap);
    void release_engine_claim();

    Guard guard_; // first, so it is released last
    TranscriptionManager& m_;
    common::Receiver<StreamCommand> commands_;
    std::uint64_t id_;
    std::string model_id_;
    // Declared in this order so the stream (which borrows the engine's session) goes first.
    std::optional<EngineSlot> taken_;
    std::optional<kestrune::native::NativeStream> stream_;
    // While the stream runs.
    std::shared_ptr<common::Clock> clock_;
    common::Clock::Instant start_{};
    common::Clock::Instant voice_{};       // last voiced chunk
    common::Clock::Instant stats_clock_{}; // last progress line
    std::string committed_, tentative_;
    StreamStats stats_;
    std::optional<common::Sender<std::optional<std::string>>> reply_;
    std::optional<std::string> answer_;
};

void StreamWorker::run() {
    try {
        if (take_engine() && check_streaming() && begin_stream()) {
            feed_until_end();
            end();
        }
    } catch (...) {
        recover();
    }
    commands_.close();
}

bool StreamWorker::give_up(bool clear_tap) {
    if (clear_tap) m_.stream_audio_tap_->clear();
    drain_stream_commands(commands_);
    return false;
}

void StreamWorker::release_engine_claim() {
    std::uint64_t holder = id_;
    m_.engine_stream_holder_.compare_exchange_strong(holder, 0);
}

// Waits for a load in progress, claims the engine and takes it out of the slot.
bool StreamWorker::take_engine() {
    {
        std::unique_lock l(m_.loading_mu_);
        m_.loading_done_.wait(l, [&] { return !m_.is_loading_; });
    }
    std::uint64_t expected = 0;
    if (!m_.engine_stream_holder_.compare_exchange_strong(expected, id_)) {
        common::log::warn(kLogTarget, "Live preview: another worker already holds the transcription engine");
        return give_up(true);
    }
    {
        std::lock_guard l(m_.slot_mu_);
        model_id_ = m_.current_model_id_.value_or("");
        taken_ = std::move(m_.engine_);
        m_.engine_.reset();
    }
    if (!taken_) {
        common::log::info(kLogTarget,
                          "Live preview: model '{}' was unloaded before streaming could begin; falling back to "
                          "batch transcription",
                          model_id_);
        release_engine_claim();
        return give_up(true);
    }
    model_id_ = taken_->model_id;
    return true;
}

// Only a native model that can stream is streamed; any other goes back to the slot.
bool StreamWorker::check_streaming() {
    if (!taken_->engine.native) {
        common::log::info(kLogTarget,
                          "Live preview: model '{}' is not a kestrune-native model; streaming is unavailable, using "
                          "batch transcription",
                          model_id_);
        m_.restore_engine(std::move(*taken_));
        return give_up(true);
    }
    auto& model = *taken_->engine.native->model();
    kestrune::native::NativeCapabilities caps;
    if (auto c = model.capabilities()) caps = std::move(*c);
    common::log::info(kLogTarget,
                      "Live preview: model '{}' arch='{}' variant='{}' supports_streaming={} supports_translate={} "
                      "languages={}",
                      model_id_, model.arch(), model.variant(), caps.supports_streaming, caps.supports_translate,
                      common::debug_str_list(caps.languages));
    if (!caps.supports_streaming) {
        m_.restore_engine(std::move(*taken_));
        return give_up(true);
    }
    return true;
}

// Begins the stream with the run options of a batch run and the geometry of the chosen latency (when
// the model takes it; a rejected geometry falls back to the model's own).
bool StreamWorker::begin_stream() {
    namespace native = kestrune::native;
    auto& session = *taken_->engine.native;
    auto& model = *session.model();
    native::NativeCapabilities caps;
    if (auto c = model.capabilities()) caps = std::move(*c);
    const auto s = m_.settings();
    const auto run_options = m_.native_run_options(s, model_id_, caps);
    native::NativeStreamOptions stream_options;
    std::optional<std::uint32_t> geometry;
    if (s.stream_latency == StreamLatency::Fast) geometry = 0;
    if (s.stream_latency == StreamLatency::Balanced) geometry = 240;
    if (geometry && model.accepts_ext_kind(native::kStreamStage, native::kParakeetBufferedTag)) {
        stream_options.extension = native::ParakeetBufferedStreamExt{std::nullopt, kParakeetBufferedSecond, *geometry};
        auto probe = model.stream_begin(session, run_options, stream_options);
        if (probe) {
            std::move(*probe).reset();
        } else {
            common::log::warn(kLogTarget, "Live preview: stream geometry for {} rejected; using model defaults",
                              latency_name(s.stream_latency));
            stream_options.extension = std::monostate{};
        }
    }
    auto begun = model.stream_begin(session, run_options, stream_options);
    if (!begun) {
        common::log::error(kLogTarget, "Failed to begin stream: {}", begun.error().text());
        m_.restore_engine(std::move(*taken_));
        return give_up(false);
    }
    stream_.emplace(std::move(*begun));
    m_.stream_active_.store(true);
    m_.touch_last_activity();
    common::log::info(kLogTarget, "Live streaming transcription started (model '{}', backend '{}')", model_id_,
                      model.backend());
    m_.env_.live_typing->begin_stream(s);
    clock_ = m_.env_.clock;
    start_ = voice_ = stats_clock_ = clock_->now();
    return true;
}

// Feeds audio chunks as they come and publishes between them, until Finish, Cancel or the last
// sender is gone.
void StreamWorker::feed_until_end() {
    while (take_command()) {
    }
}

// Waits (at most the receive timeout) for one command and acts on it; false when the stream ends.
bool StreamWorker::take_command() {
    StreamCommand command{StreamCommand::Cancel{}};
    const auto status = commands_.recv_for(kReceiveTimeout, command);
    if (status == common::RecvStatus::Disconnected) return false;
    if (status == common::RecvStatus::Timeout) {
        publish();
        return true;
    }
    if (auto* chunk = std::get_if<StreamCommand::AudioChunk>(&command.value)) {
        feed(*chunk);
        publish();
        return true;
    }
    if (auto* finish = std::get_if<StreamCommand::Finish>(&command.value)) finalize(*finish);
    return false; // Finish or Cancel
}

void StreamWorker::feed(const StreamCommand::AudioChunk& chunk) {
    m_.touch_last_activity();
    if (chunk.voiced) voice_ = clock_->now();
    stats_.frames_fed++;
    stats_.samples_streamed += chunk.samples.size();
    const auto t0 = std::chrono::steady_clock::now();
    auto update = stream_->feed(chunk.samples);
    stats_.compute += std::chrono::steady_clock::now() - t0;
    if (!update) {
        common::log::warn(kLogTarget, "stream feed failed: {}", update.error().text());
        return;
    }
    stats_.keep(*update);
    if (update->text_changed()) {
        if (auto text = stream_->text()) {
            committed_ = std::move(text->committed);
            tentative_ = std::move(text->tentative);
        }
        stats_.updates_emitted++;
    }
    log_progress();
}

void StreamWorker::log_progress() {
    const auto now = clock_->now();
    if (now - stats_clock_ < kStatsInterval) return;
    common::log::debug(kLogTarget,
                       "Live preview perf: {:.2f}s streamed audio, {:.2f}s model compute ({:.2f}x real-time), "
                       "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, "
                       "{} updates emitted",
                       stats_.streamed_secs(), secs(stats_.compute), stats_.ratio(),
                       double(stats_.input_received_ms) / 1000.0, double(stats_.committed_audio_ms) / 1000.0,
                       stats_.buffered_ms, stats_.revision, stats_.frames_fed, stats_.updates_emitted);
    stats_clock_ = now;
}

// The final text of the stream; a failed finalize answers none (the dictation is then transcribed in
// batch).
void StreamWorker::finalize(StreamCommand::Finish& finish) {
    reply_ = std::move(finish.reply);
    const auto t0 = std::chrono::steady_clock::now();
    auto final_update = stream_->finalize();
    const auto decoded = std::chrono::steady_clock::now() - t0;
    stats_.compute += decoded;
    common::log::debug(kLogTarget, "Live preview final decode in {}", common::debug_duration(decoded));
    if (!final_update) {
        common::log::error(kLogTarget, "stream finalize failed: {}; falling back to batch transcription",
                           final_update.error().text());
    } else {
        stats_.keep(*final_update);
        if (auto text = stream_->text()) answer_ = text->committed + text->tentative;
    }
    log_stream_finalized(stats_, answer_ ? common::char_count(*answer_) : 0);
}

// Brings the field stream up to date, runs a live-typing step when its throttle allows, and emits
// the overlay text when it changed.
void StreamWorker::publish() {
    const auto now = clock_->now();
    const auto elapsed = ms_since(start_, now);
    const auto silence = ms_since(voice_, now);
    const bool chat = m_.chat_dictation_active_.load();
    auto& typing = *m_.env_.live_typing;
    LiveTyping::Step step;
    std::optional<std::pair<std::string, std::string>> due;
    std::uint64_t char_delay = 0;
    {
        std::lock_guard l(m_.field_stream_mu_);
        auto& stream = m_.field_stream_;
        if (committed_ != stream.committed) {
            stream.committed_audio_at_change = stats_.committed_audio_ms;
            stream.committed = committed_;
        }
        if (tentative_ != stream.tentative) stream.tentative = tentative_;
        const bool throttle_passed =
            !stream.last_typed_ms ||
            (elapsed > *stream.last_typed_ms ? elapsed - *stream.last_typed_ms : 0) >= stream.throttle_ms;
        if (!chat && stream.live_typing_on && throttle_passed) {
            step = typing.step(stream, live_typing_flags(stream, stats_.committed_audio_ms, silence));
            if (step.produced) stream.last_typed_ms = elapsed;
        }
        auto shown = stream_display_text(stream, [&typing](std::string_view t, bool layout,
                                                                DictationPunctuation mode) {
            return typing.render_display(t, layout, mode);
        });
        if (shown.first != stream.shown_committed || shown.second != stream.shown_tentative) {
            stream.shown_committed = shown.first;
            stream.shown_tentative = shown.second;
            due = std::move(shown);
        }
        char_delay = stream.char_delay_ms;
    }
    if (due && m_.env_.events) ipc::emit_typed(*m_.env_.events, StreamTextEvent{due->first, due->second});
    if (step.deliver) step.deliver(char_delay);
}

// The stream place is freed and the engine is back before the answer goes out.
void StreamWorker::end() {
    m_.env_.live_typing->end_stream();
    stream_.reset();
    m_.restore_engine(std::move(*taken_));
    taken_.reset();
    // The engine is back: its claim goes now, so the finishing caller sees the model as the slot
    // says (the stream slot itself is released by the guard).
    release_engine_claim();
    if (reply_) reply_->send(std::move(answer_));
}

// After a failure the engine goes back (or is dropped when stale); a waiting finish gets no text.
void StreamWorker::recover() {
    common::log::error(kLogTarget, "Live-stream worker failed: {}", panic_message(std::current_exception()));
    m_.stream_audio_tap_->clear();
    stream_.reset();
    if (taken_ && (taken_->engine.native || taken_->engine.onnx)) m_.restore_engine(std::move(*taken_));
}

void TranscriptionManager::run_stream_worker(common::Receiver<StreamCommand> commands, std::uint64_t id) {
    StreamWorker(*this, std::move(commands), id).run();
}

} // namespace corvane
