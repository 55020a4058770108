#include "audio_toolkit/audio/recorder.h"

#include "audio_toolkit/audio/resampler.h"
#include "audio_toolkit/audio/visualizer.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"

#include <fmt/core.h>

namespace corvane::audio_toolkit {
namespace {

using common::err;
using common::RecvStatus;
using SteadyClock = std::chrono::steady_clock;

std::chrono::nanoseconds since(SteadyClock::time_point t) {
    auto d = SteadyClock::now() - t;
    return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// The state of one worker between chunks.
class Worker {
public:
    Worker(WorkerContext ctx, FrameResampler resampler)
        : ctx_(std::move(ctx)), resampler_(std::move(resampler)), visualizer_(ctx_.stream_rate) {}

    // Returns false when the worker must end.
    bool handle(Cmd& cmd, common::Receiver<AudioChunk>& chunks, std::optional<AudioChunk>& in_flight) {
        if (auto* start = std::get_if<CmdStart>(&cmd)) {
            on_start(*start);
            return true;
        }
        if (auto* stop = std::get_if<CmdStop>(&cmd)) {
            on_stop(*stop, chunks, in_flight);
            return true;
        }
        ctx_.eos_requested->store(true);
        return false;
    }

    void process(const std::vector<float>& samples) {
        if (!first_chunk_seen_ && common::log::enabled(common::log::Level::Debug, kLogTarget))
            common::log::debug(kLogTarget, "first audio chunk arrived {} after stream start ({:.1f}ms of audio)",
                               common::debug_duration(since(ctx_.stream_start)), chunk_ms(samples));
        if (auto levels = visualizer_.feed(samples); levels && ctx_.level_callback)
            ctx_.level_callback(std::move(*levels));
        feed(samples, recording_);
        if (recording_ && start_instant_) {
            if (common::log::enabled(common::log::Level::Debug, kLogTarget))
                common::log::debug(kLogTarget, "first captured chunk ({:.1f}ms of audio) processed {} after Cmd::Start",
                                   chunk_ms(samples), common::debug_duration(since(*start_instant_)));
            start_instant_.reset();
        }
        first_chunk_seen_ = true;
    }

private:
    double chunk_ms(const std::vector<float>& samples) const {
        return ctx_.stream_rate ? static_cast<double>(samples.size()) * 1000.0 / ctx_.stream_rate : 0.0;
    }

    void on_start(const CmdStart& start) {
        common::log::debug(kLogTarget, "Cmd::Start processed {} after send; capture begins with the in-flight chunk",
                           common::debug_duration(since(start.sent_at)));
        start_instant_ = SteadyClock::now();
        ctx_.eos_requested->store(false);
        recorded_.clear();
        waiting_.clear();
        heard_ = 0;
        visualizer_.reset();
        recording_ = true;
        mode_ = start.mode;
        armed_ = false;
        if (filtered()) {
            std::lock_guard l(ctx_.detector->mu);
            if (auto& d = ctx_.detector->detector) arm(*d);
        }
    }

    bool filtered() const { return mode_ != VadMode::Off && ctx_.detector; }

    // Readies the detector for this recording's mode (under the detector's lock).
    void arm(VoiceActivityDetector& d) {
        d.set_hangover_frames(mode_ == VadMode::Live ? ctx_.detector->extended_hangover : ctx_.detector->normal_hangover);
        d.reset();
        armed_ = true;
    }

    void on_stop(CmdStop& stop, common::Receiver<AudioChunk>& chunks, std::optional<AudioChunk>& in_flight) {
        const auto served = SteadyClock::now();
        ctx_.eos_requested->store(true);
        at_stop_ = true;
        if (in_flight) {
            if (in_flight->carries_sound()) feed(in_flight->samples, true);
            in_flight.reset(); // consumed: it does not reach the level meter
        }
        // Every buffer the stream delivered before the end was raised is in the chunks once it has
        // settled; later ones only carry the end marker (and a late marker is ignored).
        if (ctx_.settle_stream) ctx_.settle_stream();
        for (AudioChunk chunk; chunks.try_recv(chunk) == RecvStatus::Value;)
            if (chunk.carries_sound()) feed(chunk.samples, true);
        const auto ended = SteadyClock::now();
        resampler_.finish([&](std::span<const float> frame) { handle_frame(frame, true); });
        filter_tail();
        const bool untrimmed = !waiting_.empty() && !filter_waiting_frames();
        if (ctx_.heard && ctx_.stream_rate)
            ctx_.heard->store(static_cast<std::size_t>(heard_ * 16000 / ctx_.stream_rate));
        if (ctx_.untrimmed) ctx_.untrimmed->store(untrimmed);
        std::vector<float> out = std::move(recorded_);
        recorded_ = {};
        // Lowered before answering, so a start that follows the answer at once finds the stream
        // delivering samples again.
        ctx_.eos_requested->store(false);
        recording_ = false;
        at_stop_ = false;
        common::log::debug(kLogTarget, "recorder stop steps: served={} settle={} rest={}",
                           common::debug_duration(served - stop.sent_at), common::debug_duration(ended - served),
                           common::debug_duration(since(ended)));
        stop.reply.send(std::move(out));
        stop.reply.reset();
    }

    void feed(const std::vector<float>& samples, bool recording) {
        if (recording) heard_ += samples.size();
        resampler_.push(samples, [&](std::span<const float> frame) { handle_frame(frame, recording); });
    }

    void handle_frame(std::span<const float> frame, bool recording) {
        if (!recording) return;
        if (!filtered()) {
            keep(frame, true);
            return;
        }
        if (at_stop_) {
            tail_.insert(tail_.end(), frame.begin(), frame.end());
            return;
        }
        filter({frame});
    }

    // The frames that came with the stop. Before each one, the detector is asked whether it already
    // knows what becomes of the frames left: a run of speech whose hangover outlasts them keeps
    // them whatever they hold (as when the key is let go right after the last word), and frames too
    // few to open a run are dropped whatever they hold (as after a first frame of silence). Then
    // they are kept or dropped without the model's steps, which saves the stop a step per frame;
    // else the frame goes through the model like the frames before it.
    void filter_tail() {
        const std::size_t frames = tail_.size() / kFrameSamples;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto rest = std::span<const float>(tail_).subspan(i * kFrameSamples);
            if (const auto decided = tail_decided(frames - i)) {
                if (decided->kept) keep(rest, decided->voiced);
                break;
            }
            filter(rest.first(kFrameSamples));
        }
        tail_.clear();
    }

    // What becomes of the last `frames` frames of the recording, when the detector knows it
    // without looking at them; none while it is not readied for this recording or frames wait for it.
    struct TailDecision {
        bool kept;
        bool voiced; // the last frame it looked at was speech
    };
    std::optional<TailDecision> tail_decided(std::size_t frames) {
        std::lock_guard l(ctx_.detector->mu);
        const auto& d = ctx_.detector->detector;
        if (!d || !armed_ || !waiting_.empty()) return std::nullopt;
        const auto kept = d->keeps_next(frames);
        if (!kept) return std::nullopt;
        return TailDecision{*kept, d->last_frame_was_speech().value_or(true)};
    }

    // Runs the frames that wait for the detector, then `frame` when given, through the detector;
    // while the detector is still loading, `frame` waits with them. Without a detector (its load
    // failed) they are all kept.
    //
    // What the detector keeps is appended to the recording under its lock (its output is only
    // valid until the next call); the callback then gets that part of the recording.
    void filter(std::optional<std::span<const float>> frame) {
        const std::size_t start = recorded_.size();
        std::optional<bool> last;
        {
            std::lock_guard l(ctx_.detector->mu);
            auto& d = ctx_.detector->detector;
            if (!d && ctx_.detector->loading) {
                if (frame) waiting_.emplace_back(frame->begin(), frame->end());
                return;
            }
            if (d && !armed_) arm(*d);
            for (const auto& w : waiting_) detect(d.get(), w);
            waiting_.clear();
            if (frame) detect(d.get(), *frame);
            if (d) last = d->last_frame_was_speech();
        }
        if (ctx_.frame_callback && recorded_.size() > start)
            ctx_.frame_callback(std::span<const float>(recorded_).subspan(start), last.value_or(true));
    }

    // One frame through the detector (under its lock); none keeps it.
    void detect(VoiceActivityDetector* d, std::span<const float> frame) {
        if (!d) {
            recorded_.insert(recorded_.end(), frame.begin(), frame.end());
            return;
        }
        auto r = d->speech_frame(frame);
        if (!r)
            recorded_.insert(recorded_.end(), frame.begin(), frame.end()); // a failed step keeps the frame
        else if (r->has_value())
            recorded_.insert(recorded_.end(), (*r)->begin(), (*r)->end());
    }

    // At Stop: the frames that still wait for the detector wait for it a little longer, then go
    // through it (true), or are kept as they are when it has not come (false).
    bool filter_waiting_frames() {
        {
            std::unique_lock l(ctx_.detector->mu);
            if (ctx_.detector->arrived.wait_for(l, ctx_.timings.detector_wait, [&] { return !ctx_.detector->loading; })) {
                l.unlock();
                filter(std::nullopt);
                return true;
            }
        }
        common::log::warn(kLogTarget, "The voice-activity detector is still loading; {} of audio kept unfiltered",
                          common::debug_duration(std::chrono::milliseconds(waiting_.size() * 30)));
        const std::size_t start = recorded_.size();
        for (const auto& w : waiting_) recorded_.insert(recorded_.end(), w.begin(), w.end());
        waiting_.clear();
        if (ctx_.frame_callback && recorded_.size() > start)
            ctx_.frame_callback(std::span<const float>(recorded_).subspan(start), true);
        return false;
    }

    void keep(std::span<const float> samples, bool speech) {
        recorded_.insert(recorded_.end(), samples.begin(), samples.end());
        if (ctx_.frame_callback) ctx_.frame_callback(samples, speech);
    }

    WorkerContext ctx_;
    FrameResampler resampler_;
    SpectrumVisualizer visualizer_;
    bool recording_ = false;
    VadMode mode_ = VadMode::Off;
    std::vector<float> recorded_;
    std::vector<std::vector<float>> waiting_; // frames of this recording waiting for the detector to load
    std::uint64_t heard_ = 0;                 // samples (stream rate) this recording received
    bool armed_ = false;                      // the detector is readied for this recording
    bool at_stop_ = false;                    // the frames made now are the recording's tail
    std::vector<float> tail_;                 // the tail's frames, for filter_tail()
    bool first_chunk_seen_ = false;
    std::optional<SteadyClock::time_point> start_instant_;
};

} // namespace

void recorder_worker_loop(WorkerContext ctx, common::Receiver<AudioChunk>& chunks, common::Receiver<Cmd>& commands) {
    auto resampler = FrameResampler::create(ctx.stream_rate);
    if (!resampler) {
        common::log::error(kLogTarget, "{}", resampler.error());
        return;
    }
    const auto poll = ctx.timings.chunk_poll;
    auto eos = ctx.eos_requested;
    Worker worker(std::move(ctx), std::move(*resampler));
    for (;;) {
        AudioChunk chunk;
        auto st = chunks.recv_for(poll, chunk);
        if (st == RecvStatus::Disconnected) return;
        std::optional<AudioChunk> in_flight;
        if (st == RecvStatus::Value) in_flight = std::move(chunk);
        // Commands first, in the order sent; then the chunk that woke the worker.
        for (;;) {
            Cmd cmd;
            auto cs = commands.try_recv(cmd);
            if (cs == RecvStatus::Timeout) break;
            if (cs == RecvStatus::Disconnected) {
                eos->store(true);
                return;
            }
            if (!worker.handle(cmd, chunks, in_flight)) return;
        }
        // A late end marker is ignored, and so is a wake-up.
        if (in_flight && in_flight->carries_sound()) worker.process(in_flight->samples);
    }
}

void StreamLoss::mark(const std::string& description) {
    {
        std::lock_guard l(mu);
        if (!lost.load()) why = description;
    }
    lost.store(true);
}

std::optional<std::string> StreamLoss::reason() {
    if (!lost.load()) return std::nullopt;
    std::lock_guard l(mu);
    return why;
}

bool is_permission_denied_error(std::string_view text) {
    std::string lower = common::to_lower(text);
    return lower.find("access is denied") != std::string::npos || lower.find("permission denied") != std::string::npos ||
           lower.find("0x80070005") != std::string::npos;
}

AudioRecorder::AudioRecorder(std::shared_ptr<platform::AudioHost> host, RecorderTimings timings)
    : host_(std::move(host)), timings_(timings), config_cache_(std::make_shared<InputConfigCache>()) {}

AudioRecorder::~AudioRecorder() { close(); }

AudioRecorder& AudioRecorder::with_vad(std::unique_ptr<VoiceActivityDetector> detector, std::size_t normal_hangover,
                                       std::size_t extended_hangover) {
    auto shared = std::make_shared<SharedDetector>();
    shared->detector = std::move(detector);
    shared->normal_hangover = normal_hangover;
    shared->extended_hangover = extended_hangover;
    detector_ = std::move(shared);
    return *this;
}

AudioRecorder& AudioRecorder::with_vad(std::shared_ptr<SharedDetector> detector) {
    detector_ = std::move(detector);
    return *this;
}

AudioRecorder& AudioRecorder::with_level_callback(LevelCallback cb) {
    level_callback_ = std::move(cb);
    return *this;
}

AudioRecorder& AudioRecorder::with_frame_callback(FrameCallback cb) {
    frame_callback_ = std::move(cb);
    return *this;
}

std::expected<void, RecorderError> AudioRecorder::open(std::optional<platform::DeviceHandle> device) {
    if (worker_.joinable()) return {};
    if (!device) {
        auto default_device = host_->default_input_device();
        if (!default_device) return std::unexpected(RecorderError{RecorderError::Kind::Other, default_device.error()});
        device = std::move(*default_device);
    }
    if (!device) return std::unexpected(RecorderError{RecorderError::Kind::Other, "No input device found"});

    auto [chunk_tx, chunk_rx] = common::channel<AudioChunk>();
    auto wake = chunk_tx.downgrade();
    auto [cmd_tx, cmd_rx] = common::channel<Cmd>();
    auto [init_tx, init_rx] = common::channel<common::Status>(1);

    auto loss = std::make_shared<StreamLoss>();
    WorkerContext ctx;
    ctx.loss = loss;
    ctx.detector = detector_;
    ctx.level_callback = level_callback_;
    ctx.frame_callback = frame_callback_;
    ctx.heard = heard_;
    ctx.untrimmed = untrimmed_;
    ctx.timings = timings_;

    std::thread worker = common::spawn_named(
        "corvane-recorder", kLogTarget,
        [host = host_, dev = *device, cache = config_cache_, chunk_tx = std::move(chunk_tx),
         chunk_rx = std::move(chunk_rx), cmd_rx = std::move(cmd_rx), init_tx = std::move(init_tx),
         ctx = std::move(ctx)]() mutable {
        try {
            auto eos = std::make_shared<std::atomic<bool>>(false);
            auto built = build_input_stream(*host, std::move(chunk_tx), dev, *cache, eos,
                                            [loss = ctx.loss](const std::string& why) { loss->mark(why); });
            if (!built) {
                cache->clear();
                common::log::error(kLogTarget, "{}", built.error());
                init_tx.send(err(built.error()));
                return;
            }
            // The opener may have given up waiting; then there is nobody to record for.
            if (!init_tx.send(common::Status{})) return;
            init_tx.reset();
            ctx.stream_rate = built->sample_rate;
            ctx.eos_requested = eos;
            ctx.settle_stream = [stream = built->stream.get()] { stream->settle(); };
            ctx.stream_start = SteadyClock::now();
            recorder_worker_loop(std::move(ctx), chunk_rx, cmd_rx);
            built->stream.reset(); // stops capture before the channels go
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "microphone worker failed: {}", e.what());
        } catch (...) {
            common::log::error(kLogTarget, "microphone worker failed");
        }
    });

    common::Status answer;
    auto st = init_rx.recv_for(timings_.open_limit, answer);
    if (st == RecvStatus::Timeout) {
        init_rx.close(); // a late success then finds nobody and the worker ends by itself
        worker.detach();
        return std::unexpected(RecorderError{
            RecorderError::Kind::Other,
            fmt::format("Failed to initialize microphone worker: no answer within {}",
                        common::debug_duration(timings_.open_limit))});
    }
    if (st == RecvStatus::Disconnected) {
        worker.join();
        return std::unexpected(RecorderError{RecorderError::Kind::Other,
                                             "Failed to initialize microphone worker: receiving on a closed channel"});
    }
    if (!answer) {
        worker.join();
        auto kind = is_permission_denied_error(answer.error()) ? RecorderError::Kind::PermissionDenied
                                                                : RecorderError::Kind::Other;
        return std::unexpected(RecorderError{kind, answer.error()});
    }
    device_ = std::move(device);
    commands_ = std::move(cmd_tx);
    wake_ = std::move(wake);
    worker_ = std::move(worker);
    loss_ = std::move(loss);
    return {};
}

common::Status AudioRecorder::start(VadMode mode) {
    if (!commands_) return err("the microphone stream is not open");
    if (auto why = stream_lost()) return err(fmt::format("the microphone stream was lost: {}", *why));
    requested_stop_.reset(); // the answer of a recording before this one
    if (!send_command(CmdStart{mode, SteadyClock::now()})) return err("sending on a closed channel");
    return {};
}

bool AudioRecorder::request_stop() {
    if (requested_stop_) return true;
    auto [tx, rx] = common::channel<std::vector<float>>();
    if (!commands_ || !send_command(CmdStop{std::move(tx)})) return false;
    requested_stop_ = std::move(rx);
    return true;
}

common::Result<std::vector<float>> AudioRecorder::stop() {
    if (!request_stop() && commands_) return err("sending on a closed channel");
    if (!requested_stop_) return err("receiving on a closed channel");
    auto rx = std::move(*requested_stop_);
    requested_stop_.reset();
    std::vector<float> samples;
    auto st = rx.recv_for(timings_.stop_limit, samples);
    if (st == RecvStatus::Value) return samples;
    if (st == RecvStatus::Timeout)
        return err(fmt::format("the recorder did not answer within {}", common::debug_duration(timings_.stop_limit)));
    return err("receiving on a closed channel");
}

bool AudioRecorder::send_command(Cmd cmd) {
    if (!commands_.send(std::move(cmd))) return false;
    wake_.send(AudioChunk::wake_up());
    return true;
}

void AudioRecorder::close() {
    requested_stop_.reset();
    if (commands_) {
        send_command(CmdShutdown{});
        commands_.reset();
    }
    if (worker_.joinable()) worker_.join();
    device_.reset();
    wake_ = {};
    loss_.reset();
}

} // namespace corvane::audio_toolkit
