#pragma once
// Models, sessions and batch runs of the native speech library.
//
// A NativeModel is shared (std::shared_ptr) by the engine slot, its session and any stream; the
// last holder frees the library's model. Every call that touches the model's working state (runs,
// and stream begin, feed, finalize, reset and drop) holds the model's lock around the library call,
// and a model with an open live stream refuses runs (stream.h).
#include "kestrune/native/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune::native {

class NativeSession;
class NativeStream;
struct NativeStreamOptions;

struct NativeCapabilities {
    std::vector<std::string> languages;   // the model's language codes
    std::vector<std::string> second_list; // copied, not read
    std::uint64_t max_samples = 0;        // the longest input a run takes, in samples; 0: no limit
    std::uint32_t flags_word = 0;         // copied, not read
    bool supports_language_detect = false;
    bool supports_translate = false;
    bool supports_streaming = false;
    bool fourth_flag = false;              // copied, not read
    std::uint8_t capability_kind = 0;      // the library's value when below 5, else 0
};

// Engine extension options of a run; only the set ones are written, the library's defaults apply
// to the rest.
struct NativeWhisperOptions {
    std::optional<std::string> prompt;          // initial prompt
    std::optional<bool> flag;                   // offset 44 (byte)
    std::optional<std::uint32_t> value_a;       // offset 48
    std::optional<std::uint32_t> value_b;       // offset 72
    std::array<std::optional<float>, 6> floats; // offsets 52, 56, 60, 64, 68, 76
};

// What the caller asks of a run (or of a stream).
struct NativeRunOptions {
    std::optional<std::string> language; // absent: the model's own choice
    std::optional<std::string> target_language;
    bool translate = false;
    bool switch_a = true;
    bool switch_b = false;
    bool switch_c = false;
    bool switch_d = false;
    std::int32_t count = -1;
    std::optional<NativeWhisperOptions> whisper;
};

// The filled native run record with the storage it points into (strings and the extension
// record); built per call and freed when the call returns.
class NativeRunParams {
public:
    NativeRunParams(NativeRunParams&&) noexcept;
    NativeRunParams& operator=(NativeRunParams&&) noexcept;
    ~NativeRunParams();
    const void* data() const;

private:
    friend NativeResult<NativeRunParams> build_native_run_params(const NativeRunOptions& options);
    struct Storage;
    explicit NativeRunParams(std::unique_ptr<Storage> storage);
    std::unique_ptr<Storage> storage_;
};

// Fails with the interior-NUL kind when the language, target language or prompt holds a NUL byte,
// before anything reaches the library; with the ABI kind when the library's records differ in size.
NativeResult<NativeRunParams> build_native_run_params(const NativeRunOptions& options);

class NativeModel {
public:
    // Loads a model file: the version check, then the path (valid UTF-8, no NUL), then the library's
    // load with the back-end kind and device index. Errors carry the context "load {path}".
    static NativeResult<std::shared_ptr<NativeModel>> load(const std::filesystem::path& path,
                                                           std::uint32_t backend_kind, std::uint32_t device_index);
    ~NativeModel();
    NativeModel(const NativeModel&) = delete;
    NativeModel& operator=(const NativeModel&) = delete;

    // The library's strings (null gives ""): the bound back end, the architecture, the variant.
    std::string backend() const;
    std::string arch() const;
    std::string variant() const;
    // Feature 0: the model accepts an initial prompt.
    bool supports(std::uint32_t feature) const;
    bool accepts_ext_kind(std::uint32_t stage, std::uint32_t tag) const;
    // Fails only when the library's capabilities record differs in size from this layout.
    NativeResult<NativeCapabilities> capabilities() const;

    // Opens the live stream of `session` (a session of this model); stream.h.
    NativeResult<NativeStream> stream_begin(NativeSession& session, const NativeRunOptions& run_options,
                                            const NativeStreamOptions& stream_options);

    // Whether a live stream holds the model's stream mark.
    bool stream_active() const;
    void* handle() const { return handle_; }

private:
    friend class NativeSession;
    friend class NativeStream;
    explicit NativeModel(void* handle) : handle_(handle) {}

    void* handle_;
    mutable std::mutex lock_;
    bool stream_active_ = false; // guarded by lock_
};

// A run context on a model. Not movable: a live stream refers to it.
class NativeSession {
public:
    static NativeResult<std::unique_ptr<NativeSession>> create(std::shared_ptr<NativeModel> model);
    // Frees the library's session, then releases the model.
    ~NativeSession();
    NativeSession(const NativeSession&) = delete;
    NativeSession& operator=(const NativeSession&) = delete;

    // Runs the model on 16 kHz mono samples. Needs exclusive use of the session. An aborted (13) or
    // truncated (18) run fails with the partial result in the error.
    NativeResult<NativeRunResult> run(std::span<const float> samples, const NativeRunOptions& options);

    const std::shared_ptr<NativeModel>& model() const { return model_; }
    void* handle() const { return handle_; }

private:
    NativeSession(std::shared_ptr<NativeModel> model, void* handle) : model_(std::move(model)), handle_(handle) {}

    std::shared_ptr<NativeModel> model_;
    void* handle_;
    std::shared_ptr<void> attachment_; // a shared attachment; always absent in this program
};

// Status 0 is success; status 8 while the library lists no device is the back-end error with the
// hint about loading back-end modules first; any other status goes through native_status_to_error.
NativeResult<void> check_native_load_status(std::uint32_t status, std::string_view context);

// Reads the result of the session's last run: counts, full text, detected language, timestamp kind,
// each segment, word and token, then the timings.
NativeResult<NativeRunResult> read_native_run_result(const NativeSession& session);

// The largest sample count one library call takes.
inline constexpr std::size_t kMaxNativeSamples = 2147483647;

// The invalid-argument error "length {} exceeds i32::MAX" when there are too many samples.
std::optional<NativeError> check_sample_count(std::size_t count);

} // namespace kestrune::native
