#include "support/bare_capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks report, under mu.
struct Progress {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;   // the context is connected
    bool failed = false;  // the context or the stream failed
    bool sounded = false; // the stream delivered its first bytes
    bool full = false;    // the stream delivered all that is wanted
    bool corked = false;  // the server has stopped the stream
    Clock::time_point first_sound;
    std::vector<std::uint8_t> sound;
    std::size_t wanted = 0; // bytes

    void set(bool Progress::*flag) {
        {
            std::lock_guard l(mu);
            this->*flag = true;
        }
        cv.notify_all();
    }
    void heard(const void* data, std::size_t n) {
        {
            std::lock_guard l(mu);
            if (!sounded) first_sound = Clock::now();
            sounded = true;
            const auto take = std::min(n, wanted - std::min(wanted, sound.size()));
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            sound.insert(sound.end(), bytes, bytes + take);
            full = sound.size() >= wanted;
        }
        cv.notify_all();
    }
    bool wait(bool Progress::*flag, Clock::time_point deadline) {
        std::unique_lock l(mu);
        cv.wait_until(l, deadline, [&] { return this->*flag || failed; });
        return this->*flag;
    }
};

void on_context(pa_context* c, void* ud) {
    auto* p = static_cast<Progress*>(ud);
    const auto st = pa_context_get_state(c);
    if (st == PA_CONTEXT_READY) p->set(&Progress::ready);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) p->set(&Progress::failed);
}

void on_stream(pa_stream* s, void* ud) {
    const auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) static_cast<Progress*>(ud)->set(&Progress::failed);
}

void on_read(pa_stream* s, size_t, void* ud) {
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
        if (data) static_cast<Progress*>(ud)->heard(data, n);
        pa_stream_drop(s);
    }
}

void on_corked(pa_stream*, int, void* ud) { static_cast<Progress*>(ud)->set(&Progress::corked); }

// One client from scratch: the time to its first sound and the sound it took (or, when `record` is
// false, the time to its connection).
std::optional<BareRecording> run_client(const std::string& server, const std::string& source, bool record,
                                        std::chrono::milliseconds length, std::chrono::milliseconds limit) {
    Progress progress;
    progress.wanted = static_cast<std::size_t>(length.count()) * 48 * 4;
    const auto started = Clock::now();
    const auto deadline = started + limit;
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "bare-capture");
    pa_stream* stream = nullptr;
    pa_context_set_state_callback(ctx, on_context, &progress);
    std::optional<BareRecording> answer;
    if (pa_context_connect(ctx, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        pa_threaded_mainloop_start(loop) >= 0) {
        if (progress.wait(&Progress::ready, deadline)) {
            if (!record) {
                answer = BareRecording{std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started), {}};
            } else {
                const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
                pa_buffer_attr attr;
                std::memset(&attr, 0xff, sizeof attr);
                attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
                pa_threaded_mainloop_lock(loop);
                stream = pa_stream_new(ctx, "bare capture", &spec, nullptr);
                if (stream) {
                    pa_stream_set_state_callback(stream, on_stream, &progress);
                    pa_stream_set_read_callback(stream, on_read, &progress);
                    pa_stream_connect_record(stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
                }
                pa_threaded_mainloop_unlock(loop);
                if (stream && progress.wait(&Progress::sounded, deadline) && progress.wait(&Progress::full, deadline)) {
                    const auto stopping = Clock::now();
                    pa_threaded_mainloop_lock(loop);
                    if (pa_operation* op = pa_stream_cork(stream, 1, on_corked, &progress)) pa_operation_unref(op);
                    pa_threaded_mainloop_unlock(loop);
                    const bool stopped = progress.wait(&Progress::corked, deadline);
                    const auto stop = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stopping);
                    std::lock_guard l(progress.mu);
                    if (stopped)
                        answer = BareRecording{std::chrono::duration_cast<std::chrono::microseconds>(progress.first_sound - started),
                                               progress.sound, stop};
                }
            }
        }
    }
    pa_threaded_mainloop_lock(loop);
    if (stream) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    return answer;
}

} // namespace

std::optional<BareRecording> bare_capture(const std::string& server_address, std::chrono::milliseconds length,
                                          const std::string& source, std::chrono::milliseconds limit) {
    static std::once_flag first_use;
    std::call_once(first_use, [&] { (void)run_client(server_address, source, false, {}, limit); });
    return run_client(server_address, source, true, length, limit);
}

std::optional<std::chrono::microseconds> bare_capture_stop(const std::string& server_address, const std::string& source,
                                                          std::chrono::milliseconds limit) {
    auto recording = bare_capture(server_address, std::chrono::milliseconds(100), source, limit);
    if (!recording) return std::nullopt;
    return recording->stop;
}

std::optional<std::chrono::microseconds> bare_capture_startup(const std::string& server_address, const std::string& source,
                                                             std::chrono::milliseconds limit) {
    auto recording = bare_capture(server_address, std::chrono::milliseconds(0), source, limit);
    if (!recording) return std::nullopt;
    return recording->startup;
}

} // namespace test_support
