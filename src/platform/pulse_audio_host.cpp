#include "platform/pulse_audio_host.h"

#include "common/log.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace corvane::platform {
namespace {

using common::err;
using common::Result;
using common::Status;
using SteadyClock = std::chrono::steady_clock;

// One connection to the server: a threaded mainloop and a context on it. libpulse calls on the
// connection happen under the mainloop's lock; callbacks run on the mainloop thread with that lock
// held and report to waiters through `mu`/`cv`, on which waiters wait without the mainloop lock.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const PulseAudioOptions& opt) {
        auto c = std::unique_ptr<Connection>(new Connection(opt.timeout));
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return err("cannot create the PulseAudio mainloop");
        c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), opt.client_name.c_str());
        if (!c->ctx_) return err("cannot create the PulseAudio context");
        pa_context_set_state_callback(c->ctx_, &Connection::state_cb, c.get());
        if (pa_context_connect(c->ctx_, opt.server ? opt.server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return unreachable(pa_strerror(pa_context_errno(c->ctx_)));
        if (pa_threaded_mainloop_start(c->loop_) < 0) return err("cannot start the PulseAudio mainloop");
        c->started_ = true;
        auto deadline = SteadyClock::now() + c->timeout_;
        std::unique_lock l(c->mu);
        // A server that accepts the socket but does not answer (stopped, hung) ends here.
        if (!c->cv.wait_until(l, deadline, [&] { return c->ready_ || c->dead; })) return unreachable("timed out");
        if (!c->ready_) {
            l.unlock();
            return unreachable(c->error());
        }
        return c;
    }

    ~Connection() {
        if (!loop_) return;
        if (started_) pa_threaded_mainloop_lock(loop_);
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (started_) {
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        pa_threaded_mainloop_free(loop_);
    }

    pa_context* ctx() const { return ctx_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    class Lock {
    public:
        explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // The context's last error as text (takes the mainloop lock).
    std::string error() const {
        Lock l(*this);
        return pa_strerror(pa_context_errno(ctx_));
    }
    std::string error_locked() const { return pa_strerror(pa_context_errno(ctx_)); }

    void notify() {
        { std::lock_guard l(mu); }
        cv.notify_all();
    }
    // Waits until pred() (read under `mu`), the connection dies or the deadline passes.
    template <class P>
    bool wait_until(SteadyClock::time_point deadline, P pred) {
        std::unique_lock l(mu);
        cv.wait_until(l, deadline, [&] { return pred() || dead; });
        return pred();
    }

    // Whether requests can still be made: the server has not dropped the connection and has not left
    // a request unanswered (a server that stopped answering may never answer again).
    bool usable() {
        std::lock_guard l(mu);
        return !dead && !stalled;
    }

    std::mutex mu;
    std::condition_variable cv;
    bool dead = false;    // under mu
    bool stalled = false; // under mu: a request on it timed out

private:
    explicit Connection(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    static std::unexpected<std::string> unreachable(std::string_view why) {
        return err(fmt::format("{}: {}", kSoundServerUnreachable, why));
    }

    static void state_cb(pa_context* ctx, void* ud) {
        auto* self = static_cast<Connection*>(ud);
        auto st = pa_context_get_state(ctx);
        {
            std::lock_guard l(self->mu);
            if (st == PA_CONTEXT_READY) self->ready_ = true;
            if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) self->dead = true;
        }
        self->cv.notify_all();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool started_ = false;
    bool ready_ = false; // under mu
    std::chrono::milliseconds timeout_;
};

// Runs one request: `start` (called under the mainloop lock) issues it and returns its operation;
// the request's callback sets `done` under conn.mu. On timeout the operation is cancelled under the
// mainloop lock, after which its callback can no longer run, so callback state may live on the
// caller's stack.
template <class Start>
Status run_request(Connection& conn, std::string_view what, const bool& done, Start start) {
    pa_operation* op = nullptr;
    {
        Connection::Lock l(conn);
        op = start();
        if (!op) return err(fmt::format("{}: {}", what, conn.error_locked()));
    }
    bool ok = conn.wait_until(SteadyClock::now() + conn.timeout(), [&] { return done; });
    {
        Connection::Lock l(conn);
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (ok) return {};
    bool lost = false;
    {
        std::lock_guard l(conn.mu);
        lost = conn.dead;
        conn.stalled = !lost;
    }
    // A server that does not answer, or went away, cannot be reached: asking again would only wait.
    return err(fmt::format("{}: {}: {}", kSoundServerUnreachable, what,
                           lost ? "the sound server connection was lost" : "timed out"));
}

std::optional<pa_sample_format_t> to_pa_format(SampleFormat f) {
    switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
    }
}

SampleFormat from_pa_format(pa_sample_format_t f) {
    switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return SampleFormat::I16;
    }
}

// What the server tells about one source or sink.
struct DeviceInfo {
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec pa_format{};
    bool is_monitor = false;
    bool mute = false;
};

DeviceHandle handle_of(const DeviceInfo& d) { return DeviceHandle{d.name, d.description}; }

// The handles of the devices, named as users choose them: descriptions are not unique.
std::vector<DeviceHandle> named_handles(const std::vector<DeviceInfo>& devices) {
    std::vector<DeviceHandle> out;
    for (const auto& d : devices) out.push_back(handle_of(d));
    make_device_names_distinct(out);
    return out;
}

// The handle of the device with the server's name `id` among the listing's, named as in it.
std::optional<DeviceHandle> handle_named_in(const std::vector<DeviceInfo>& devices, const std::string& id) {
    for (auto& handle : named_handles(devices))
        if (handle.id == id) return handle;
    return std::nullopt;
}

struct ListState {
    std::vector<DeviceInfo> items;
    bool done = false;
    bool failed = false;
    Connection* conn = nullptr;
};

template <class Info>
DeviceInfo info_of(const Info* i) {
    DeviceInfo d;
    d.name = i->name ? i->name : "";
    if (i->description) d.description = std::string(i->description);
    d.pa_format = i->sample_spec;
    d.mute = i->mute != 0;
    return d;
}

void source_list_cb(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* st = static_cast<ListState*>(ud);
    if (eol == 0 && i) {
        DeviceInfo d = info_of(i);
        d.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
        std::lock_guard l(st->conn->mu);
        st->items.push_back(std::move(d));
        return;
    }
    {
        std::lock_guard l(st->conn->mu);
        st->done = true;
        st->failed = eol < 0;
    }
    st->conn->cv.notify_all();
}

void sink_list_cb(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* st = static_cast<ListState*>(ud);
    if (eol == 0 && i) {
        std::lock_guard l(st->conn->mu);
        st->items.push_back(info_of(i));
        return;
    }
    {
        std::lock_guard l(st->conn->mu);
        st->done = true;
        st->failed = eol < 0;
    }
    st->conn->cv.notify_all();
}

struct ServerState {
    std::string default_source, default_sink;
    bool done = false;
    Connection* conn = nullptr;
};

void server_info_cb(pa_context*, const pa_server_info* i, void* ud) {
    auto* st = static_cast<ServerState*>(ud);
    {
        std::lock_guard l(st->conn->mu);
        if (i && i->default_source_name) st->default_source = i->default_source_name;
        if (i && i->default_sink_name) st->default_sink = i->default_sink_name;
        st->done = true;
    }
    st->conn->cv.notify_all();
}

struct SuccessState {
    bool done = false;
    bool ok = false;
    Connection* conn = nullptr;
};

void success_cb(pa_context*, int success, void* ud) {
    auto* st = static_cast<SuccessState*>(ud);
    {
        std::lock_guard l(st->conn->mu);
        st->done = true;
        st->ok = success != 0;
    }
    st->conn->cv.notify_all();
}

Result<std::vector<DeviceInfo>> list_sources(Connection& c) {
    ListState st;
    st.conn = &c;
    if (auto r = run_request(c, "cannot list input devices", st.done,
                             [&] { return pa_context_get_source_info_list(c.ctx(), source_list_cb, &st); });
        !r)
        return std::unexpected(r.error());
    if (st.failed) return err(fmt::format("cannot list input devices: {}", c.error()));
    return std::move(st.items);
}

Result<std::vector<DeviceInfo>> list_sinks(Connection& c) {
    ListState st;
    st.conn = &c;
    if (auto r = run_request(c, "cannot list output devices", st.done,
                             [&] { return pa_context_get_sink_info_list(c.ctx(), sink_list_cb, &st); });
        !r)
        return std::unexpected(r.error());
    if (st.failed) return err(fmt::format("cannot list output devices: {}", c.error()));
    return std::move(st.items);
}

Result<DeviceInfo> source_by_name(Connection& c, const std::string& name) {
    ListState st;
    st.conn = &c;
    if (auto r = run_request(c, "cannot read the input device", st.done,
                             [&] {
                                 return pa_context_get_source_info_by_name(c.ctx(), name.c_str(), source_list_cb, &st);
                             });
        !r)
        return std::unexpected(r.error());
    if (st.failed || st.items.empty()) return err(fmt::format("The requested device is no longer available: {}", name));
    return std::move(st.items.front());
}

Result<DeviceInfo> sink_by_name(Connection& c, const std::string& name) {
    ListState st;
    st.conn = &c;
    if (auto r = run_request(c, "cannot read the output device", st.done,
                             [&] { return pa_context_get_sink_info_by_name(c.ctx(), name.c_str(), sink_list_cb, &st); });
        !r)
        return std::unexpected(r.error());
    if (st.failed || st.items.empty()) return err(fmt::format("The requested device is no longer available: {}", name));
    return std::move(st.items.front());
}

Result<ServerState> server_info(Connection& c) {
    ServerState st;
    st.conn = &c;
    if (auto r = run_request(c, "cannot read the sound server's defaults", st.done,
                             [&] { return pa_context_get_server_info(c.ctx(), server_info_cb, &st); });
        !r)
        return std::unexpected(r.error());
    return st;
}

// The sample format and channel map of a stream with this configuration.
Result<std::pair<pa_sample_spec, pa_channel_map>> spec_of(const StreamConfig& config) {
    auto fmt = to_pa_format(config.sample_format);
    if (!fmt)
        return err(fmt::format("The sample format {} is not supported by the sound server",
                               sample_format_name(config.sample_format)));
    pa_sample_spec ss{*fmt, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&ss))
        return err(fmt::format("The stream configuration is not supported: {} channel(s) at {} Hz", config.channels,
                               config.sample_rate));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);
    return std::pair{ss, map};
}

// State shared by the callbacks of one stream; guarded by the connection's mu unless noted.
struct StreamFlags {
    bool ready = false;
    bool failed = false;
    bool writable = false;
    bool drained = false;
    bool drain_ok = false;
    bool corked_done = false;
    bool cork_ok = false;
};

class PulseInputStream final : public InputStream {
public:
    PulseInputStream(std::unique_ptr<Connection> conn, InputDataCallback data, StreamErrorCallback error)
        : conn_(std::move(conn)), data_(std::move(data)), error_(std::move(error)) {}

    ~PulseInputStream() override {
        if (stream_) {
            Connection::Lock l(*conn_);
            closing_ = true;
            if (watchdog_) pa_threaded_mainloop_get_api(conn_->loop())->time_free(watchdog_);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        conn_.reset(); // stops the mainloop thread: no callback runs after this
    }

    Status connect(const DeviceHandle& device, const StreamConfig& config, std::chrono::milliseconds fragment,
                   std::chrono::milliseconds stall) {
        stall_ = static_cast<pa_usec_t>(stall.count()) * PA_USEC_PER_MSEC;
        auto pa_format = spec_of(config);
        if (!pa_format) return std::unexpected(pa_format.error());
        auto& [ss, map] = *pa_format;
        {
            Connection::Lock l(*conn_);
            stream_ = pa_stream_new(conn_->ctx(), "Microphone", &ss, &map);
            if (!stream_) return err(conn_->error_locked());
            pa_stream_set_state_callback(stream_, &PulseInputStream::state_cb, this);
            pa_stream_set_read_callback(stream_, &PulseInputStream::read_cb, this);
            pa_buffer_attr attr;
            std::memset(&attr, 0xff, sizeof attr);
            attr.fragsize = static_cast<std::uint32_t>(
                pa_usec_to_bytes(static_cast<pa_usec_t>(fragment.count()) * PA_USEC_PER_MSEC, &ss));
            auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
            if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0)
                return err(conn_->error_locked());
        }
        bool ok = conn_->wait_until(SteadyClock::now() + conn_->timeout(), [&] { return flags_.ready || flags_.failed; });
        if (!ok) return err(conn_->dead ? "the sound server connection was lost" : "timed out");
        if (!flags_.ready) return err(conn_->error());
        return {};
    }

    Status play() override {
        {
            std::lock_guard l(conn_->mu);
            flags_.corked_done = false;
        }
        pa_operation* op = nullptr;
        {
            Connection::Lock l(*conn_);
            op = pa_stream_cork(stream_, 0, &PulseInputStream::cork_cb, this);
            if (!op) return err(conn_->error_locked());
        }
        bool ok = conn_->wait_until(SteadyClock::now() + conn_->timeout(), [&] { return flags_.corked_done; });
        {
            Connection::Lock l(*conn_);
            if (!ok) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (!ok) return err("timed out");
        if (!flags_.cork_ok) return err(conn_->error());
        Connection::Lock l(*conn_);
        last_data_ = pa_rtclock_now();
        watchdog_ = pa_context_rttime_new(conn_->ctx(), last_data_ + watch_interval(), &PulseInputStream::watchdog_cb, this);
        return {};
    }

    // The read callback runs on the mainloop's thread with its lock held: once the lock is ours, no
    // callback runs, and one that ran has handed its buffers on.
    void settle() override { Connection::Lock l(*conn_); }

private:
    pa_usec_t watch_interval() const { return std::max<pa_usec_t>(stall_ / 4, PA_USEC_PER_MSEC); }

    // On the mainloop thread: a stream that delivers nothing any more is reported once.
    static void watchdog_cb(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* ud) {
        auto* self = static_cast<PulseInputStream*>(ud);
        const pa_usec_t now = pa_rtclock_now();
        if (!self->closing_ && !self->stall_reported_ && now - self->last_data_ > self->stall_) {
            self->stall_reported_ = true;
            if (self->error_) self->error_("the sound server stopped sending audio");
        }
        pa_context_rttime_restart(self->conn_->ctx(), e, now + self->watch_interval());
    }

    static void state_cb(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseInputStream*>(ud);
        auto st = pa_stream_get_state(s);
        bool lost = st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
        {
            std::lock_guard l(self->conn_->mu);
            if (st == PA_STREAM_READY) self->flags_.ready = true;
            if (lost) self->flags_.failed = true;
        }
        self->conn_->cv.notify_all();
        if (lost && self->flags_.ready && !self->closing_ && self->error_)
            self->error_(fmt::format("the input stream ended: {}",
                                     pa_strerror(pa_context_errno(pa_stream_get_context(s)))));
    }

    static void read_cb(pa_stream* s, size_t, void* ud) {
        auto* self = static_cast<PulseInputStream*>(ud);
        self->last_data_ = pa_rtclock_now();
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
            // A hole (data == nullptr) carries no samples; it is skipped.
            if (data && self->data_) self->data_(std::span(static_cast<const std::byte*>(data), n));
            pa_stream_drop(s);
        }
    }

    static void cork_cb(pa_stream*, int success, void* ud) {
        auto* self = static_cast<PulseInputStream*>(ud);
        {
            std::lock_guard l(self->conn_->mu);
            self->flags_.corked_done = true;
            self->flags_.cork_ok = success != 0;
        }
        self->conn_->cv.notify_all();
    }

    std::unique_ptr<Connection> conn_;
    pa_stream* stream_ = nullptr;
    InputDataCallback data_;
    StreamErrorCallback error_;
    bool closing_ = false; // under the mainloop lock
    StreamFlags flags_;
    // The stall watch, under the mainloop lock.
    pa_time_event* watchdog_ = nullptr;
    pa_usec_t last_data_ = 0;
    pa_usec_t stall_ = 0;
    bool stall_reported_ = false;
};

class PulseOutputStream final : public OutputStream {
public:
    explicit PulseOutputStream(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

    ~PulseOutputStream() override {
        if (stream_) {
            Connection::Lock l(*conn_);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        conn_.reset();
    }

    Status connect(const DeviceHandle& device, const StreamConfig& config) {
        StreamConfig f32 = config;
        f32.sample_format = SampleFormat::F32;
        auto pa_format = spec_of(f32);
        if (!pa_format) return std::unexpected(pa_format.error());
        spec_ = pa_format->first;
        {
            Connection::Lock l(*conn_);
            stream_ = pa_stream_new(conn_->ctx(), "Feedback sound", &pa_format->first, &pa_format->second);
            if (!stream_) return err(conn_->error_locked());
            pa_stream_set_state_callback(stream_, &PulseOutputStream::state_cb, this);
            pa_stream_set_write_callback(stream_, &PulseOutputStream::write_cb, this);
            if (pa_stream_connect_playback(stream_, device.id.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
                return err(conn_->error_locked());
        }
        bool ok = conn_->wait_until(SteadyClock::now() + conn_->timeout(), [&] { return flags_.ready || flags_.failed; });
        if (!ok) return err(conn_->dead ? "the sound server connection was lost" : "timed out");
        if (!flags_.ready) return err(conn_->error());
        return {};
    }

    Status play_to_end(std::span<const float> interleaved) override {
        const auto* p = reinterpret_cast<const std::uint8_t*>(interleaved.data());
        std::size_t left = interleaved.size_bytes();
        auto length = std::chrono::microseconds(pa_bytes_to_usec(left, &spec_));
        auto deadline = SteadyClock::now() + length + conn_->timeout();
        while (left > 0) {
            {
                std::lock_guard l(conn_->mu);
                flags_.writable = false;
                if (flags_.failed) return err("the playback stream ended");
            }
            std::size_t n = 0;
            {
                Connection::Lock l(*conn_);
                n = pa_stream_writable_size(stream_);
                if (n == static_cast<std::size_t>(-1)) return err(conn_->error_locked());
                n = std::min(n, left);
                if (n > 0 && pa_stream_write(stream_, p, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                    return err(conn_->error_locked());
            }
            p += n;
            left -= n;
            if (left > 0 && n == 0 && !conn_->wait_until(deadline, [&] { return flags_.writable || flags_.failed; }))
                return err("timed out while playing");
        }
        pa_operation* op = nullptr;
        {
            Connection::Lock l(*conn_);
            op = pa_stream_drain(stream_, &PulseOutputStream::drain_cb, this);
            if (!op) return err(conn_->error_locked());
        }
        bool ok = conn_->wait_until(deadline, [&] { return flags_.drained || flags_.failed; });
        {
            Connection::Lock l(*conn_);
            if (!ok) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (!ok) return err("timed out while playing");
        if (!flags_.drained || !flags_.drain_ok) return err("the playback stream ended");
        return {};
    }

private:
    static void state_cb(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseOutputStream*>(ud);
        auto st = pa_stream_get_state(s);
        {
            std::lock_guard l(self->conn_->mu);
            if (st == PA_STREAM_READY) self->flags_.ready = true;
            if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) self->flags_.failed = true;
        }
        self->conn_->cv.notify_all();
    }
    static void write_cb(pa_stream*, size_t, void* ud) {
        auto* self = static_cast<PulseOutputStream*>(ud);
        {
            std::lock_guard l(self->conn_->mu);
            self->flags_.writable = true;
        }
        self->conn_->cv.notify_all();
    }
    static void drain_cb(pa_stream*, int success, void* ud) {
        auto* self = static_cast<PulseOutputStream*>(ud);
        {
            std::lock_guard l(self->conn_->mu);
            self->flags_.drained = true;
            self->flags_.drain_ok = success != 0;
        }
        self->conn_->cv.notify_all();
    }

    std::unique_ptr<Connection> conn_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    StreamFlags flags_;
};

class PulseAudioHost final : public AudioHost {
public:
    explicit PulseAudioHost(PulseAudioOptions opt) : opt_(std::move(opt)) {}

    Result<std::vector<DeviceHandle>> input_devices() override {
        auto c = queries();
        if (!c) return std::unexpected(c.error());
        auto sources = microphones(**c);
        if (!sources) return std::unexpected(sources.error());
        return named_handles(*sources);
    }

    Result<std::optional<DeviceHandle>> default_input_device() override {
        auto c = queries();
        if (!c) return std::unexpected(c.error());
        auto server = server_info(**c);
        if (!server) return std::unexpected(server.error());
        if (server->default_source.empty()) return std::nullopt;
        auto sources = microphones(**c);
        if (!sources) return std::unexpected(sources.error());
        // A monitor of a playback device (what the server falls back to without a microphone) is
        // not among them.
        return handle_named_in(*sources, server->default_source);
    }

    Result<StreamConfig> default_input_config(const DeviceHandle& device) override {
        auto c = queries();
        if (!c) return std::unexpected(c.error());
        auto info = source_by_name(**c, device.id);
        if (!info) return std::unexpected(info.error());
        StreamConfig config{info->pa_format.channels, info->pa_format.rate, from_pa_format(info->pa_format.format),
                            std::nullopt};
        std::lock_guard l(last_config_mu_);
        last_config_ = LastInputConfig{device.id, config, SteadyClock::now()};
        return config;
    }

    Result<std::vector<ConfigRange>> supported_input_configs(const DeviceHandle& device) override {
        // Asked right after default_input_config when a stream is built: its answer is still good,
        // and a connection less makes the microphone open sooner.
        auto config = recent_input_config(device);
        if (!config) return std::unexpected(config.error());
        // The server converts to any of these formats at any rate.
        std::vector<ConfigRange> out;
        for (auto f : {SampleFormat::I16, SampleFormat::F32, SampleFormat::I32, SampleFormat::U8})
            out.push_back(ConfigRange{config->channels, 1, PA_RATE_MAX, std::nullopt, f});
        return out;
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceHandle& device, const StreamConfig& config,
                                                            InputDataCallback data, StreamErrorCallback error) override {
        auto c = Connection::open(opt_);
        if (!c) return std::unexpected(c.error());
        auto stream = std::make_unique<PulseInputStream>(std::move(*c), std::move(data), std::move(error));
        if (auto r = stream->connect(device, config, opt_.capture_fragment, opt_.capture_stall); !r)
            return std::unexpected(r.error());
        return std::unique_ptr<InputStream>(std::move(stream));
    }

    Result<std::vector<DeviceHandle>> output_devices() override {
        auto c = queries();
        if (!c) return std::unexpected(c.error());
        auto sinks = list_sinks(**c);
        if (!sinks) return std::unexpected(sinks.error());
        return named_handles(*sinks);
    }

    std::optional<DeviceHandle> default_output_device() override {
        auto c = queries();
        if (!c) return std::nullopt;
        auto server = server_info(**c);
        if (!server || server->default_sink.empty()) return std::nullopt;
        auto sinks = list_sinks(**c);
        if (!sinks) return std::nullopt;
        return handle_named_in(*sinks, server->default_sink);
    }

    Result<StreamConfig> default_output_config(const DeviceHandle& device) override {
        auto c = queries();
        if (!c) return std::unexpected(c.error());
        auto info = sink_by_name(**c, device.id);
        if (!info) return std::unexpected(info.error());
        return StreamConfig{info->pa_format.channels, info->pa_format.rate, SampleFormat::F32, std::nullopt};
    }

    Result<std::unique_ptr<OutputStream>> build_output_stream(const DeviceHandle& device,
                                                              const StreamConfig& config) override {
        auto c = Connection::open(opt_);
        if (!c) return std::unexpected(c.error());
        auto stream = std::make_unique<PulseOutputStream>(std::move(*c));
        if (auto r = stream->connect(device, config); !r) return std::unexpected(r.error());
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

    Result<bool> default_output_muted() override {
        auto c = queries();
        if (!c) return std::unexpected(c.error());
        auto info = sink_by_name(**c, "@DEFAULT_SINK@");
        if (!info) return std::unexpected(info.error());
        return info->mute;
    }

    Status set_default_output_mute(bool mute) override {
        auto c = queries();
        if (!c) return std::unexpected(c.error());
        Connection& conn = **c;
        SuccessState st;
        st.conn = &conn;
        if (auto r = run_request(conn, "cannot change the output mute", st.done,
                                 [&] {
                                     return pa_context_set_sink_mute_by_name(conn.ctx(), "@DEFAULT_SINK@", mute ? 1 : 0,
                                                                             success_cb, &st);
                                 });
            !r)
            return r;
        if (!st.ok) return err(fmt::format("cannot change the output mute: {}", conn.error()));
        common::log::debug(kLogTarget, "default output {}", mute ? "muted" : "unmuted");
        return {};
    }

private:
    struct LastInputConfig {
        std::string device_id;
        StreamConfig config;
        SteadyClock::time_point at;
    };

    // The connection the queries share, opened by the first of them and kept: a query is then a
    // round trip on it, not a connection of its own (the process's first costs the most). One the
    // server dropped, or left a request unanswered on, is replaced by the next query.
    // A connection is opened without the lock: a caller never waits for another's connection
    // time-out besides its own.
    Result<std::shared_ptr<Connection>> queries() {
        {
            std::lock_guard l(queries_mu_);
            if (queries_ && queries_->usable()) return queries_;
        }
        auto c = Connection::open(opt_);
        if (!c) return std::unexpected(c.error());
        std::shared_ptr<Connection> opened = std::move(*c);
        std::lock_guard l(queries_mu_);
        queries_ = opened;
        return opened;
    }

    Result<StreamConfig> recent_input_config(const DeviceHandle& device) {
        {
            std::lock_guard l(last_config_mu_);
            if (last_config_ && last_config_->device_id == device.id &&
                SteadyClock::now() - last_config_->at < std::chrono::seconds(1))
                return last_config_->config;
        }
        return default_input_config(device);
    }

    // The capture devices: every source but the monitors of playback devices.
    static Result<std::vector<DeviceInfo>> microphones(Connection& c) {
        auto sources = list_sources(c);
        if (!sources) return std::unexpected(sources.error());
        std::erase_if(*sources, [](const DeviceInfo& s) { return s.is_monitor; });
        return sources;
    }

    PulseAudioOptions opt_;
    std::mutex queries_mu_;
    std::shared_ptr<Connection> queries_; // under queries_mu_
    std::mutex last_config_mu_;
    std::optional<LastInputConfig> last_config_; // under last_config_mu_
};

} // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host(PulseAudioOptions options) {
    return std::make_shared<PulseAudioHost>(std::move(options));
}

std::shared_ptr<AudioHost> default_audio_host() {
    static std::shared_ptr<AudioHost> host = make_pulse_audio_host();
    return host;
}

} // namespace corvane::platform
