#pragma once
// The recorder: a handle on the microphone worker, a thread of its own that owns the input stream,
// meters it, resamples it to 16 kHz frames, filters the frames by voice activity while a recording
// runs and answers each Stop with the recorded samples.
//
// Nothing here waits without a bound: the worker reads chunks with a short timeout and serves
// commands on timeouts too (so Stop and Shutdown are answered when the device goes silent; each
// command also sends a wake-up chunk, so it is served at once). A Stop takes what the stream has
// delivered up to then: it lets the stream settle (its data callback hands on what it holds) and
// takes the chunks that are there, without waiting for the stream's next buffer; and
// open() and stop() give up with a message after their limits. The worker also ends when its
// command channel closes; destroying the recorder closes it and joins the worker.
#include "audio_toolkit/audio/input_stream.h"
#include "audio_toolkit/audio/vad.h"
#include "common/channel.h"
#include "common/result.h"
#include "platform/audio_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace corvane::audio_toolkit {

// How a recording's frames are filtered.
enum class VadMode : std::uint8_t { Off = 0, Normal = 1, Live = 2 };

struct CmdStart {
    VadMode mode = VadMode::Off;
    std::chrono::steady_clock::time_point sent_at;
};
struct CmdStop {
    common::Sender<std::vector<float>> reply;
    std::chrono::steady_clock::time_point sent_at = std::chrono::steady_clock::now();
};
struct CmdShutdown {};
using Cmd = std::variant<CmdStart, CmdStop, CmdShutdown>;

// Takes each new vector of 16 band levels (see visualizer.h).
using LevelCallback = std::function<void(std::vector<float> levels)>;
// Takes each run of kept 16 kHz samples with its speech flag.
using FrameCallback = std::function<void(std::span<const float> samples, bool speech)>;

// The detector shared by the recorder and its worker, with the hangover counts of the two
// filtering modes. The detector may still be loading when a recording starts: the recording's
// frames then wait in the worker, and the detector runs over them when it has arrived. Without a
// detector (none is loading) every frame is kept.
struct SharedDetector {
    std::mutex mu;
    std::condition_variable arrived; // notified when a load has ended, with or without a detector
    std::unique_ptr<VoiceActivityDetector> detector;
    bool loading = false;                // a detector is on its way
    std::optional<std::string> missing;  // why no detector came (its load failed)
    std::size_t normal_hangover = 15;
    std::size_t extended_hangover = 90;
};

struct RecorderTimings {
    std::chrono::milliseconds chunk_poll{100};  // the worker serves commands at least this often
    std::chrono::milliseconds open_limit{10000};   // open() waits at most this for the worker
    std::chrono::milliseconds stop_limit{5000};    // stop() waits at most this for the answer
    // At Stop, how long frames that wait for a detector still loading wait for it; after that they
    // are kept unfiltered (within stop_limit). The load began at the recording's start and takes
    // 80-90 ms as a process's first (ONNX Runtime's start with it), 200-310 ms with its core busy
    // (bench_audio_capture_bench BM_DetectorLoad): a stop at least 100 ms after the start that
    // waits this long more misses only a load far slower than that, and makes the user wait less
    // than a third of a second for it.
    std::chrono::milliseconds detector_wait{300};
};

// Set (from the sound server's thread) when the input stream is lost: the device or the server went
// away. Capture has ended for good; only a new stream records again.
struct StreamLoss {
    std::atomic<bool> lost{false};
    std::mutex mu;
    std::string why; // the stream's error text

    void mark(const std::string& description);
    std::optional<std::string> reason(); // none while the stream lives
};

// The worker's main loop (runs on the microphone worker thread until Shutdown, a closed command
// channel or a closed chunk channel).
struct WorkerContext {
    std::uint32_t stream_rate = 16000;
    std::shared_ptr<SharedDetector> detector; // may be null
    LevelCallback level_callback;             // may be empty
    FrameCallback frame_callback;             // may be empty
    std::shared_ptr<std::atomic<bool>> eos_requested;
    std::shared_ptr<StreamLoss> loss; // may be null
    // Returns once the stream's data callback has handed on every buffer it was given (the
    // stream's settle). At Stop, what the chunks hold then is the recording's end. May be empty
    // (a stream whose buffers are all in the chunks when the command comes).
    // Set when a Stop is answered: the sound the recording received, before filtering, as a count
    // of 16 kHz samples. May be null.
    std::shared_ptr<std::atomic<std::size_t>> heard;
    // Set when a Stop is answered: whether the recording, which was to be trimmed, kept frames
    // unfiltered because the detector was still loading at the stop's limit. May be null.
    std::shared_ptr<std::atomic<bool>> untrimmed;
    std::function<void()> settle_stream;
    std::chrono::steady_clock::time_point stream_start;
    RecorderTimings timings;
};
void recorder_worker_loop(WorkerContext ctx, common::Receiver<AudioChunk>& chunks, common::Receiver<Cmd>& commands);

struct RecorderError {
    enum class Kind { PermissionDenied, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// True when the text reports refused access to the microphone.
bool is_permission_denied_error(std::string_view text);

class AudioRecorder {
public:
    explicit AudioRecorder(std::shared_ptr<platform::AudioHost> host, RecorderTimings timings = {});
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Builder steps.
    AudioRecorder& with_vad(std::unique_ptr<VoiceActivityDetector> detector, std::size_t normal_hangover = 15,
                            std::size_t extended_hangover = 90);
    // A detector that its owner fills in (it may still be loading).
    AudioRecorder& with_vad(std::shared_ptr<SharedDetector> detector);
    AudioRecorder& with_level_callback(LevelCallback cb);
    AudioRecorder& with_frame_callback(FrameCallback cb);

    // Starts the worker on the device (none: the host's default input) and waits until the stream
    // runs. Success at once when a worker already runs.
    std::expected<void, RecorderError> open(std::optional<platform::DeviceHandle> device);
    // Begins a recording. Fails when the stream is not open or the worker is gone. A lost stream
    // (see stream_lost) records nothing: reopen first.
    common::Status start(VadMode mode);
    // Ends the recording and returns its 16 kHz samples: the answer to request_stop() when one was
    // asked for this recording, else to a stop asked now.
    common::Result<std::vector<float>> stop();
    // Asks the worker to end the recording now, without waiting for its samples; the next stop()
    // takes them (a start, or closing, drops the question). False when the worker is gone.
    bool request_stop();
    // Ends the worker (and the stream); the detector, callbacks and configuration cache stay.
    void close();

    bool is_open() const { return static_cast<bool>(commands_); }
    // How much sound the recording that the last stop() answered received before filtering, in
    // 16 kHz samples: none at all means the microphone delivered nothing.
    std::size_t heard() const { return heard_->load(); }
    // Whether that recording was to be trimmed to its speech but kept (some of) its frames as they
    // were, because the detector was still loading when it stopped.
    bool untrimmed() const { return untrimmed_->load(); }
    // Why the open stream was lost (the device or the sound server went away); none while it lives
    // or when no stream is open.
    std::optional<std::string> stream_lost() const { return loss_ ? loss_->reason() : std::nullopt; }
    const std::optional<platform::DeviceHandle>& device() const { return device_; }
    std::shared_ptr<SharedDetector> detector() const { return detector_; }
    // The stream configuration chosen per device, shared by every stream the recorder opens; it can
    // be filled ahead of the first open (prepare_input_config).
    std::shared_ptr<InputConfigCache> config_cache() const { return config_cache_; }

private:
    // Sends the command and wakes the worker for it; false when the worker is gone.
    bool send_command(Cmd cmd);

    std::shared_ptr<platform::AudioHost> host_;
    RecorderTimings timings_;
    std::optional<common::Receiver<std::vector<float>>> requested_stop_; // request_stop()'s answer, for stop()
    std::optional<platform::DeviceHandle> device_;
    common::Sender<Cmd> commands_;
    common::WeakSender<AudioChunk> wake_; // into the worker's chunks, beside the stream's callback
    std::thread worker_;
    std::shared_ptr<SharedDetector> detector_;
    LevelCallback level_callback_;
    FrameCallback frame_callback_;
    std::shared_ptr<InputConfigCache> config_cache_;
    std::shared_ptr<StreamLoss> loss_; // of the open stream
    std::shared_ptr<std::atomic<std::size_t>> heard_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<bool>> untrimmed_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace corvane::audio_toolkit
