#pragma once
// The session layer of the ONNX speech engines (and of the voice-activity model).
//
//  - One ONNX Runtime environment per process, created on first use and never torn down
//    (ort_api(), ort_env()). Every session is created on it.
//  - model_variant_path: which file of a model folder to load when a model comes in several
//    precisions.
//  - build_session: a session with the engines' fixed options (graph optimisation level 3,
//    sequential execution mode, CPU provider without memory arena, no intra-op thread count unless
//    one above 0 is given, thread pools whose idle workers sleep instead of spinning). ".onnx" and
//    ONNX Runtime format ".ort" files both load.
//    open_session: the same with options of the caller's choosing (the voice-activity model).
//  - OnnxSession: a loaded model with its input and output descriptions; the ONNX Runtime session is
//    shared by copies of the handle and released with the last one. Names are kept as C strings
//    once per session, so a run builds no names.
//  - Value: an owned OrtValue (typically a tensor) with the memory it points into.
//  - read_model_metadata / read_model_metadata_i32: the custom metadata map of a model.
//
// Failures of ONNX Runtime are OrtError values carrying ONNX Runtime's message; engines turn them
// into EngineError with ort_error_to_inference_error. Nothing here throws.
//
// Thread safety: a session may be run from one thread at a time by the engines (the transcription
// manager guarantees that); ONNX Runtime itself allows concurrent runs. Values are not shared.
#include "kestrune/onnx/engine_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ONNX Runtime's C types (onnxruntime_c_api.h declares them the same way). Include that header in a
// .cpp that needs the raw API.
struct OrtApi;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;

namespace kestrune {

// ---- ONNX Runtime access -----------------------------------------------------------------------

// An ONNX Runtime failure: its message. io: the model file could not be opened as a regular file
// (the message is the I/O error's text, e.g. "Is a directory (os error 21)").
struct OrtError {
    std::string message;
    bool io = false;
};
template <class T>
using OrtResult = std::expected<T, OrtError>;
using OrtStatusResult = OrtResult<void>;

// An inference error carrying ONNX Runtime's message (an I/O error for a model file that could not
// be opened).
EngineError ort_error_to_inference_error(const OrtError& e);
// Lifts an OrtResult into an EngineResult (inference kind on failure).
template <class T>
EngineResult<T> inference_result(OrtResult<T>&& r) {
    if (!r) return std::unexpected(ort_error_to_inference_error(r.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

// The C API table and the process-wide environment (created on first use; a failure to create it
// ends the process, as nothing can run without it).
const OrtApi& ort_api();
OrtEnv* ort_env();

// ---- model files -------------------------------------------------------------------------------

enum class ModelVariant : std::uint8_t { Plain, Fp16, Int8 };

// Plain: folder/"{base}.onnx", unchecked. Fp16/Int8: folder/"{base}.{fp16|int8}.onnx" when it exists
// (logs INFO "Loading {} model: {}"), otherwise WARN "{} model not found at {}, falling back to
// {}.onnx" and the plain file, unchecked. Never fails.
std::filesystem::path model_variant_path(const std::filesystem::path& folder, std::string_view base, ModelVariant variant);

// ---- value descriptions ------------------------------------------------------------------------

// Element types, numbered as ONNX numbers them.
enum class ElementType : int {
    Undefined = 0, Float = 1, UInt8 = 2, Int8 = 3, UInt16 = 4, Int16 = 5, Int32 = 6, Int64 = 7,
    String = 8, Bool = 9, Float16 = 10, Double = 11, UInt32 = 12, UInt64 = 13, BFloat16 = 16,
};
std::string_view element_type_name(ElementType t); // "f32", "i64", ...

// One declared input or output of a model.
struct ValueInfo {
    std::string name;
    bool is_tensor = false;
    ElementType element_type = ElementType::Undefined; // tensors only
    std::vector<std::int64_t> shape;                   // tensors only; -1 for a free dimension
    std::vector<std::string> symbolic_dims;            // tensors only; the free dimensions' names ("" when unnamed)
    // "f32[batch, 80, -1]" for tensors, "sequence"/"map"/... otherwise; used in logs.
    std::string type_text() const;
};

// ---- values ------------------------------------------------------------------------------------

// A tensor's element type and shape, read from a value.
struct TensorShape {
    ElementType element_type = ElementType::Undefined;
    std::vector<std::int64_t> dims;
    std::size_t element_count() const; // product of dims (1 for a scalar)
};

// A read-only view of a tensor's data with its shape; valid while the value lives.
template <class T>
struct TensorView {
    std::vector<std::int64_t> shape;
    std::span<const T> data;
};

// An owned OrtValue. Tensors made from std::vector keep the vector alive inside the Value, so no
// data is copied. Move-only. Supported element types for the typed helpers: float, int64_t, int32_t.
class Value {
public:
    Value() = default;
    ~Value();
    Value(Value&& o) noexcept;
    Value& operator=(Value&& o) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // Adopts an OrtValue made by ONNX Runtime (e.g. a run's output).
    static Value adopt(OrtValue* v) { Value r; r.value_ = v; return r; }

    // A tensor that owns `data` (row-major) with the given shape. The element count must equal the
    // product of the shape; otherwise an error.
    template <class T>
    static OrtResult<Value> tensor(std::vector<T> data, std::span<const std::int64_t> shape);
    template <class T>
    static OrtResult<Value> tensor(std::vector<T> data, std::initializer_list<std::int64_t> shape) {
        return tensor<T>(std::move(data), std::span<const std::int64_t>(shape.begin(), shape.size()));
    }
    // A tensor that reads the caller's memory in place. The memory must outlive the Value and every
    // run that uses it; ONNX Runtime does not write to inputs.
    template <class T>
    static OrtResult<Value> borrow(std::span<const T> data, std::span<const std::int64_t> shape);
    // A zero-filled tensor allocated by ONNX Runtime.
    template <class T>
    static OrtResult<Value> zeros(std::span<const std::int64_t> shape);

    bool empty() const { return value_ == nullptr; }
    OrtValue* get() const { return value_; }

    bool is_tensor() const;
    OrtResult<TensorShape> shape() const;
    // The data as T with the shape. Fails with a message when the value is not a tensor, or when its
    // element type is not T.
    template <class T>
    OrtResult<TensorView<T>> read() const;
    // Writable data of a tensor whose element type is T (for updating a state in place).
    template <class T>
    OrtResult<std::span<T>> mutable_data();

private:
    OrtValue* value_ = nullptr;
    std::shared_ptr<void> storage_; // memory a tensor points into, when owned by us
};

// ---- sessions ----------------------------------------------------------------------------------

// How a session is set up. build_session uses engine_defaults(); the voice-activity model chooses
// its own (both thread counts 1, sequential, no provider appended).
struct SessionSetup {
    int graph_optimization_level = 3;               // ORT_ENABLE_LAYOUT
    // Threads of each pool, the calling thread included. Unset or 0: ONNX Runtime's own count (a
    // thread per core of the machine, each pinned to a CPU) where the process may run on every
    // CPU; one per core of the CPUs it may run on where its affinity mask leaves some out (a
    // container's CPU set, a slice of the machine). The inter-op pool runs only in the parallel
    // mode.
    std::optional<unsigned> intra_op_threads;
    std::optional<unsigned> inter_op_threads;
    // true: ORT_PARALLEL, the graph's independent nodes on a pool of inter-op threads beside the
    // intra-op pool; false leaves the runtime's default, the nodes one after the other. The engines
    // run sequentially: at the size users run (Parakeet V3, 10 s of audio) the parallel mode's whole
    // run took 1.4-4.3 times as long on 2, 4 and 15 cores, quiet or with every core busy, spinning
    // or not (bench/parakeet_threads_bench.cpp).
    bool parallel_execution = false;
    // false: the idle workers of the session's thread pools sleep at once (the config entries
    // session.intra_op.allow_spinning and session.inter_op.allow_spinning "0"). Spinning, ONNX
    // Runtime's default, lets the pools of an engine's sessions take the cores from each other and
    // from whatever else the machine runs, and made whole runs slower both on a quiet machine and
    // on a busy one (bench/parakeet_threads_bench.cpp compares them).
    bool thread_pools_spin = false;
    bool cpu_provider_without_arena = true;         // disable the CPU arena and register the CPU provider
    bool warn_about_accelerator = true;             // WARN when a GPU accelerator is preferred
    bool log_descriptions = true;                   // INFO "Model input: ..." / "Model output: ..."

    static SessionSetup engine_defaults() { return {}; }
};

// One input of a run: an input name (kept alive by the caller: a literal, or a string kept for the
// session's life) and its value.
struct NamedValue {
    const char* name;
    const Value* value;
};

// The outputs of one run, in the order asked for (all outputs: the model's order), with names.
class Outputs {
public:
    Outputs() = default;
    Outputs(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    const std::string& name(std::size_t i) const { return (*names_)[i]; }
    Value& at(std::size_t i) { return values_[i]; }
    const Value& at(std::size_t i) const { return values_[i]; }
    // The output of that name, or nullptr.
    Value* find(std::string_view name);
    // Moves the output of that name out (an empty Value stays behind); nullopt when there is none.
    std::optional<Value> take(std::string_view name);

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

class OnnxSession {
public:
    OnnxSession() = default; // empty handle; only for default construction of holders

    const std::vector<ValueInfo>& inputs() const;
    const std::vector<ValueInfo>& outputs() const;
    // The declared names in model order, and the same as C strings (valid for the session's life).
    const std::vector<std::string>& input_names() const;
    const std::vector<std::string>& output_names() const;
    std::span<const char* const> output_name_ptrs() const;
    const ValueInfo* find_input(std::string_view name) const;
    const ValueInfo* find_output(std::string_view name) const;

    // Runs on the named inputs (in the order given) and returns every output in the model's order.
    OrtResult<Outputs> run(std::span<const NamedValue> inputs) const;
    OrtResult<Outputs> run(std::initializer_list<NamedValue> inputs) const {
        return run(std::span<const NamedValue>(inputs.begin(), inputs.size()));
    }
    // Runs and fills `outputs` for the given output names (same length). A non-empty Value in
    // `outputs` is a preallocated tensor that ONNX Runtime writes into; an empty one receives a new
    // value. Lets a caller reuse output storage across runs.
    OrtStatusResult run_into(std::span<const NamedValue> inputs, std::span<const char* const> output_names,
                             std::span<Value> outputs) const;

    OrtSession* raw() const; // for the raw C API (ort_api()), e.g. IoBinding
    explicit operator bool() const { return impl_ != nullptr; }

    struct Impl;
    explicit OnnxSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

// The ONNX Runtime options a session of that set-up is created with (open_session's first step).
struct SessionOptionsRelease {
    void operator()(OrtSessionOptions* options) const;
};
using SessionOptions = std::unique_ptr<OrtSessionOptions, SessionOptionsRelease>;
OrtResult<SessionOptions> session_options(const SessionSetup& setup);

// Builds a session with the engines' options (see the top of this file). A thread count of 0 or none
// leaves ONNX Runtime's default. A missing file fails with "File at `{}` does not exist".
OrtResult<OnnxSession> build_session(const std::filesystem::path& model, std::optional<unsigned> intra_op_threads = std::nullopt);
// Builds a session with the given options.
OrtResult<OnnxSession> open_session(const std::filesystem::path& model, const SessionSetup& setup);

// ---- metadata ----------------------------------------------------------------------------------

// The value of a custom metadata key. Absent (no error) when the key has a NUL byte, is missing, or
// its value is empty or not UTF-8. Fails only when the metadata cannot be fetched at all.
OrtResult<std::optional<std::string>> read_model_metadata(const OnnxSession& session, std::string_view key);
// An i32 value: absent gives `fallback`. Config errors "failed to read metadata '{}': {}" and
// "failed to parse '{}': {}" ("invalid digit found in string", "number too large to fit in target
// type", "number too small to fit in target type", "cannot parse integer from empty string").
EngineResult<std::optional<std::int32_t>> read_model_metadata_i32(const OnnxSession& session, std::string_view key,
                                                                  std::optional<std::int32_t> fallback);

// Decimal parse of a whole text as i32 (optional sign, digits only); the error is the parser's
// message above.
std::expected<std::int32_t, std::string> parse_i32_strict(std::string_view text);

} // namespace kestrune
