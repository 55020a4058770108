#include "kestrune/onnx/session.h"

#include "kestrune/model_files.h"

#include "common/cpus.h"
#include "common/fatal.h"
#include "common/log.h"
#include "common/unicode.h"

#include <onnxruntime_c_api.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

// Exported by the runtime library; not declared in the C API header.
extern "C" OrtStatus* ORT_API_CALL OrtSessionOptionsAppendExecutionProvider_CPU(OrtSessionOptions* options, int use_arena);

namespace kestrune {

static_assert(static_cast<int>(ElementType::Float) == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
static_assert(static_cast<int>(ElementType::Int32) == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
static_assert(static_cast<int>(ElementType::Int64) == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
static_assert(static_cast<int>(ElementType::Bool) == ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
static_assert(static_cast<int>(ElementType::Float16) == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
static_assert(static_cast<int>(ElementType::UInt64) == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64);
static_assert(static_cast<int>(ElementType::BFloat16) == ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16);
static_assert(ORT_ENABLE_LAYOUT == 3);

// ---- runtime access ----------------------------------------------------------------------------

const OrtApi& ort_api() {
    static const OrtApi* api = [] {
        const OrtApi* a = OrtGetApiBase()->GetApi(ORT_API_VERSION);
        if (!a) common::fatal(fmt::format("ONNX Runtime does not offer API version {}", ORT_API_VERSION));
        return a;
    }();
    return *api;
}

OrtEnv* ort_env() {
    static OrtEnv* env = [] {
        OrtEnv* e = nullptr;
        if (OrtStatus* st = ort_api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kestrune", &e)) {
            std::string msg = ort_api().GetErrorMessage(st);
            ort_api().ReleaseStatus(st);
            common::fatal("Failed to create the ONNX Runtime environment: " + msg);
        }
        return e;
    }();
    return env;
}

namespace {

const OrtApi& api() { return ort_api(); }

// Takes ownership of a status: nullptr is success.
OrtStatusResult check(OrtStatus* st) {
    if (!st) return {};
    OrtError e{api().GetErrorMessage(st)};
    api().ReleaseStatus(st);
    return std::unexpected(std::move(e));
}

#define KESTRUNE_ORT_TRY(expr)                                 \
    do {                                                       \
        if (auto kestrune_st_ = check(expr); !kestrune_st_)    \
            return std::unexpected(kestrune_st_.error());      \
    } while (0)

const OrtMemoryInfo* cpu_memory() {
    static OrtMemoryInfo* info = [] {
        OrtMemoryInfo* m = nullptr;
        if (auto r = check(api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &m)); !r)
            common::fatal("Failed to describe CPU memory for ONNX Runtime: " + r.error().message);
        return m;
    }();
    return info;
}

OrtAllocator* default_allocator() {
    OrtAllocator* a = nullptr;
    // Never fails in practice; a failure leaves a null allocator, reported by the calls using it.
    if (auto r = check(api().GetAllocatorWithDefaultOptions(&a)); !r) return nullptr;
    return a;
}

template <class T>
constexpr ONNXTensorElementDataType onnx_type();
template <>
constexpr ONNXTensorElementDataType onnx_type<float>() { return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT; }
template <>
constexpr ONNXTensorElementDataType onnx_type<std::int64_t>() { return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64; }
template <>
constexpr ONNXTensorElementDataType onnx_type<std::int32_t>() { return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32; }

// Element count of a shape; an error for a negative dimension or an overflow.
OrtResult<std::size_t> checked_count(std::span<const std::int64_t> shape) {
    std::size_t n = 1;
    for (std::int64_t d : shape) {
        if (d < 0) return std::unexpected(OrtError{fmt::format("invalid tensor dimension {}", d)});
        if (d != 0 && n > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(d))
            return std::unexpected(OrtError{"tensor shape overflows"});
        n *= static_cast<std::size_t>(d);
    }
    return n;
}

std::string dims_text(std::span<const std::int64_t> dims) {
    return fmt::format("[{}]", fmt::join(dims, ", "));
}

OrtResult<TensorShape> tensor_shape(const OrtTensorTypeAndShapeInfo* info) {
    TensorShape s;
    ONNXTensorElementDataType et = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    KESTRUNE_ORT_TRY(api().GetTensorElementType(info, &et));
    s.element_type = static_cast<ElementType>(et);
    size_t n = 0;
    KESTRUNE_ORT_TRY(api().GetDimensionsCount(info, &n));
    s.dims.resize(n);
    KESTRUNE_ORT_TRY(api().GetDimensions(info, s.dims.data(), n));
    return s;
}

OrtResult<ValueInfo> describe(std::string name, OrtTypeInfo* type_info) {
    std::unique_ptr<OrtTypeInfo, void (*)(OrtTypeInfo*)> owned(type_info, [](OrtTypeInfo* t) { ort_api().ReleaseTypeInfo(t); });
    ValueInfo info;
    info.name = std::move(name);
    ONNXType onnx_kind = ONNX_TYPE_UNKNOWN;
    KESTRUNE_ORT_TRY(api().GetOnnxTypeFromTypeInfo(type_info, &onnx_kind));
    if (onnx_kind != ONNX_TYPE_TENSOR) {
        info.is_tensor = false;
        return info;
    }
    info.is_tensor = true;
    const OrtTensorTypeAndShapeInfo* t = nullptr;
    KESTRUNE_ORT_TRY(api().CastTypeInfoToTensorInfo(type_info, &t));
    auto ts = tensor_shape(t);
    if (!ts) return std::unexpected(ts.error());
    info.element_type = ts->element_type;
    info.shape = std::move(ts->dims);
    const size_t n = info.shape.size();
    std::vector<const char*> sym(n, nullptr);
    KESTRUNE_ORT_TRY(api().GetSymbolicDimensions(t, sym.data(), n));
    info.symbolic_dims.reserve(n);
    for (const char* s : sym) info.symbolic_dims.emplace_back(s ? s : "");
    return info;
}

} // namespace

EngineError ort_error_to_inference_error(const OrtError& e) {
    return e.io ? EngineError::io(e.message) : EngineError::inference(e.message);
}

// ---- model files -------------------------------------------------------------------------------

std::filesystem::path model_variant_path(const std::filesystem::path& folder, std::string_view base, ModelVariant variant) {
    auto plain = folder / fmt::format("{}.onnx", base);
    if (variant == ModelVariant::Plain) return plain;
    std::string_view v = variant == ModelVariant::Fp16 ? "fp16" : "int8";
    auto candidate = folder / fmt::format("{}.{}.onnx", base, v);
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) && !ec) {
        common::log::info(kLogTarget, "Loading {} model: {}", v, candidate.string());
        return candidate;
    }
    common::log::warn(kLogTarget, "{} model not found at {}, falling back to {}.onnx", v, candidate.string(), base);
    return plain;
}

// ---- descriptions ------------------------------------------------------------------------------

std::string_view element_type_name(ElementType t) {
    switch (t) {
    case ElementType::Undefined: return "undefined";
    case ElementType::Float: return "f32";
    case ElementType::UInt8: return "u8";
    case ElementType::Int8: return "i8";
    case ElementType::UInt16: return "u16";
    case ElementType::Int16: return "i16";
    case ElementType::Int32: return "i32";
    case ElementType::Int64: return "i64";
    case ElementType::String: return "string";
    case ElementType::Bool: return "bool";
    case ElementType::Float16: return "f16";
    case ElementType::Double: return "f64";
    case ElementType::UInt32: return "u32";
    case ElementType::UInt64: return "u64";
    case ElementType::BFloat16: return "bf16";
    }
    return "other";
}

std::string ValueInfo::type_text() const {
    if (!is_tensor) return "non-tensor";
    std::vector<std::string> dims;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 0 && i < symbolic_dims.size() && !symbolic_dims[i].empty()) dims.push_back(symbolic_dims[i]);
        else dims.push_back(std::to_string(shape[i]));
    }
    return fmt::format("{}[{}]", element_type_name(element_type), fmt::join(dims, ", "));
}

std::size_t TensorShape::element_count() const {
    auto n = checked_count(dims);
    return n ? *n : 0;
}

// ---- values ------------------------------------------------------------------------------------

Value::~Value() {
    if (value_) api().ReleaseValue(value_);
}

Value::Value(Value&& o) noexcept : value_(o.value_), storage_(std::move(o.storage_)) { o.value_ = nullptr; }

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        if (value_) api().ReleaseValue(value_);
        value_ = o.value_;
        storage_ = std::move(o.storage_);
        o.value_ = nullptr;
    }
    return *this;
}

template <class T>
OrtResult<Value> Value::tensor(std::vector<T> data, std::span<const std::int64_t> shape) {
    auto n = checked_count(shape);
    if (!n) return std::unexpected(n.error());
    if (*n != data.size())
        return std::unexpected(OrtError{fmt::format("shape {} needs {} elements but the data has {}", dims_text(shape), *n, data.size())});
    if (data.empty()) return zeros<T>(shape);
    auto owned = std::make_shared<std::vector<T>>(std::move(data));
    Value r;
    KESTRUNE_ORT_TRY(api().CreateTensorWithDataAsOrtValue(cpu_memory(), owned->data(), owned->size() * sizeof(T), shape.data(),
                                                          shape.size(), onnx_type<T>(), &r.value_));
    r.storage_ = std::move(owned);
    return r;
}

template <class T>
OrtResult<Value> Value::borrow(std::span<const T> data, std::span<const std::int64_t> shape) {
    auto n = checked_count(shape);
    if (!n) return std::unexpected(n.error());
    if (*n != data.size())
        return std::unexpected(OrtError{fmt::format("shape {} needs {} elements but the data has {}", dims_text(shape), *n, data.size())});
    if (data.empty()) return zeros<T>(shape);
    Value r;
    // ONNX Runtime takes a mutable pointer but does not write to inputs.
    KESTRUNE_ORT_TRY(api().CreateTensorWithDataAsOrtValue(cpu_memory(), const_cast<T*>(data.data()), data.size() * sizeof(T),
                                                          shape.data(), shape.size(), onnx_type<T>(), &r.value_));
    return r;
}

template <class T>
OrtResult<Value> Value::zeros(std::span<const std::int64_t> shape) {
    auto n = checked_count(shape);
    if (!n) return std::unexpected(n.error());
    Value r;
    KESTRUNE_ORT_TRY(api().CreateTensorAsOrtValue(default_allocator(), shape.data(), shape.size(), onnx_type<T>(), &r.value_));
    if (*n > 0) {
        void* p = nullptr;
        KESTRUNE_ORT_TRY(api().GetTensorMutableData(r.value_, &p));
        std::memset(p, 0, *n * sizeof(T));
    }
    return r;
}

bool Value::is_tensor() const {
    if (!value_) return false;
    int is = 0;
    if (!check(api().IsTensor(value_, &is))) return false;
    return is != 0;
}

OrtResult<TensorShape> Value::shape() const {
    if (!value_) return std::unexpected(OrtError{"value is empty"});
    if (!is_tensor()) return std::unexpected(OrtError{"value is not a tensor"});
    OrtTensorTypeAndShapeInfo* info = nullptr;
    KESTRUNE_ORT_TRY(api().GetTensorTypeAndShape(value_, &info));
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> owned(
        info, [](OrtTensorTypeAndShapeInfo* i) { ort_api().ReleaseTensorTypeAndShapeInfo(i); });
    return tensor_shape(info);
}

template <class T>
OrtResult<TensorView<T>> Value::read() const {
    auto s = shape();
    if (!s) return std::unexpected(s.error());
    constexpr auto want = static_cast<ElementType>(onnx_type<T>());
    if (s->element_type != want)
        return std::unexpected(OrtError{fmt::format("Data type mismatch: was {}, tried to convert to {}",
                                                    element_type_name(s->element_type), element_type_name(want))});
    auto n = checked_count(s->dims);
    if (!n) return std::unexpected(n.error());
    void* p = nullptr;
    KESTRUNE_ORT_TRY(api().GetTensorMutableData(value_, &p));
    TensorView<T> v;
    v.shape = std::move(s->dims);
    v.data = std::span<const T>(static_cast<const T*>(p), *n);
    return v;
}

template <class T>
OrtResult<std::span<T>> Value::mutable_data() {
    auto view = read<T>();
    if (!view) return std::unexpected(view.error());
    return std::span<T>(const_cast<T*>(view->data.data()), view->data.size());
}

#define KESTRUNE_VALUE_TYPES(T)                                                                      \
    template OrtResult<Value> Value::tensor<T>(std::vector<T>, std::span<const std::int64_t>);       \
    template OrtResult<Value> Value::borrow<T>(std::span<const T>, std::span<const std::int64_t>);   \
    template OrtResult<Value> Value::zeros<T>(std::span<const std::int64_t>);                         \
    template OrtResult<TensorView<T>> Value::read<T>() const;                                          \
    template OrtResult<std::span<T>> Value::mutable_data<T>();
KESTRUNE_VALUE_TYPES(float)
KESTRUNE_VALUE_TYPES(std::int64_t)
KESTRUNE_VALUE_TYPES(std::int32_t)
#undef KESTRUNE_VALUE_TYPES

// ---- outputs -----------------------------------------------------------------------------------

Value* Outputs::find(std::string_view name) {
    for (std::size_t i = 0; i < values_.size(); ++i)
        if ((*names_)[i] == name) return &values_[i];
    return nullptr;
}

std::optional<Value> Outputs::take(std::string_view name) {
    Value* v = find(name);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// ---- sessions ----------------------------------------------------------------------------------

struct OnnxSession::Impl {
    OrtSession* session = nullptr;
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
    std::vector<std::string> input_names;
    std::shared_ptr<const std::vector<std::string>> output_names;
    std::vector<const char*> output_name_ptrs;

    ~Impl() {
        if (session) ort_api().ReleaseSession(session);
    }
};

namespace {
const std::vector<ValueInfo> kNoInfos;
const std::vector<std::string> kNoNames;
} // namespace

const std::vector<ValueInfo>& OnnxSession::inputs() const { return impl_ ? impl_->inputs : kNoInfos; }
const std::vector<ValueInfo>& OnnxSession::outputs() const { return impl_ ? impl_->outputs : kNoInfos; }
const std::vector<std::string>& OnnxSession::input_names() const { return impl_ ? impl_->input_names : kNoNames; }
const std::vector<std::string>& OnnxSession::output_names() const { return impl_ ? *impl_->output_names : kNoNames; }
std::span<const char* const> OnnxSession::output_name_ptrs() const {
    if (!impl_) return {};
    return impl_->output_name_ptrs;
}
OrtSession* OnnxSession::raw() const { return impl_ ? impl_->session : nullptr; }

const ValueInfo* OnnxSession::find_input(std::string_view name) const {
    for (const auto& i : inputs())
        if (i.name == name) return &i;
    return nullptr;
}
const ValueInfo* OnnxSession::find_output(std::string_view name) const {
    for (const auto& o : outputs())
        if (o.name == name) return &o;
    return nullptr;
}

namespace {

// Small fixed buffers for the per-run pointer arrays, so that a run allocates nothing but outputs.
template <class T, std::size_t N = 32>
class SmallBuf {
public:
    explicit SmallBuf(std::size_t n) : n_(n) {
        if (n > N) heap_.resize(n);
    }
    T* data() { return n_ > N ? heap_.data() : stack_.data(); }
    T& operator[](std::size_t i) { return data()[i]; }

private:
    std::size_t n_;
    std::array<T, N> stack_{};
    std::vector<T> heap_;
};

} // namespace

OrtResult<Outputs> OnnxSession::run(std::span<const NamedValue> inputs) const {
    if (!impl_) return std::unexpected(OrtError{"session is not loaded"});
    SmallBuf<const char*> names(inputs.size());
    SmallBuf<const OrtValue*> values(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        names[i] = inputs[i].name;
        values[i] = inputs[i].value ? inputs[i].value->get() : nullptr;
    }
    const std::size_t n_out = impl_->output_name_ptrs.size();
    SmallBuf<OrtValue*> outs(n_out);
    for (std::size_t i = 0; i < n_out; ++i) outs[i] = nullptr;
    OrtStatus* st = api().Run(impl_->session, nullptr, names.data(), values.data(), inputs.size(), impl_->output_name_ptrs.data(),
                              n_out, outs.data());
    std::vector<Value> result;
    result.reserve(n_out);
    for (std::size_t i = 0; i < n_out; ++i) result.push_back(Value::adopt(outs[i]));
    if (auto r = check(st); !r) return std::unexpected(r.error());
    return Outputs(impl_->output_names, std::move(result));
}

OrtStatusResult OnnxSession::run_into(std::span<const NamedValue> inputs, std::span<const char* const> output_names,
                                      std::span<Value> outputs) const {
    if (!impl_) return std::unexpected(OrtError{"session is not loaded"});
    if (output_names.size() != outputs.size())
        return std::unexpected(OrtError{fmt::format("{} output names for {} output values", output_names.size(), outputs.size())});
    SmallBuf<const char*> names(inputs.size());
    SmallBuf<const OrtValue*> values(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        names[i] = inputs[i].name;
        values[i] = inputs[i].value ? inputs[i].value->get() : nullptr;
    }
    SmallBuf<OrtValue*> outs(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) outs[i] = outputs[i].get();
    OrtStatus* st = api().Run(impl_->session, nullptr, names.data(), values.data(), inputs.size(), output_names.data(),
                              output_names.size(), outs.data());
    // Adopt what ONNX Runtime allocated for the empty slots.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].empty() && outs[i]) outputs[i] = Value::adopt(outs[i]);
    return check(st);
}

void SessionOptionsRelease::operator()(OrtSessionOptions* options) const { ort_api().ReleaseSessionOptions(options); }

OrtResult<SessionOptions> session_options(const SessionSetup& setup) {
    OrtSessionOptions* raw_opts = nullptr;
    KESTRUNE_ORT_TRY(api().CreateSessionOptions(&raw_opts));
    SessionOptions opts(raw_opts);

    KESTRUNE_ORT_TRY(api().SetSessionGraphOptimizationLevel(opts.get(), static_cast<GraphOptimizationLevel>(setup.graph_optimization_level)));
    // The runtime's own count is a thread per core of the machine, each pinned to a CPU of its
    // own, whatever CPUs the process may run on: under `taskset -c 0,1` on 15 cores three engine
    // sessions started 85 threads, most of them pinned outside the mask. Where the mask leaves
    // CPUs out, a pool gets a thread per core of the mask (unpinned); on the whole machine the
    // runtime's pools stay as they are (unpinned pools of the same size made a whole Parakeet run
    // 1.6 times as long, bench/parakeet_threads_bench).
    const auto threads = [narrowed = common::cpus_narrowed()](std::optional<unsigned> asked) {
        return static_cast<int>(asked.value_or(0) > 0 ? *asked : narrowed ? common::usable_cores() : 0);
    };
    KESTRUNE_ORT_TRY(api().SetIntraOpNumThreads(opts.get(), threads(setup.intra_op_threads)));
    KESTRUNE_ORT_TRY(api().SetInterOpNumThreads(opts.get(), threads(setup.inter_op_threads)));
    if (setup.parallel_execution) KESTRUNE_ORT_TRY(api().SetSessionExecutionMode(opts.get(), ORT_PARALLEL));
    if (!setup.thread_pools_spin) {
        KESTRUNE_ORT_TRY(api().AddSessionConfigEntry(opts.get(), "session.intra_op.allow_spinning", "0"));
        KESTRUNE_ORT_TRY(api().AddSessionConfigEntry(opts.get(), "session.inter_op.allow_spinning", "0"));
    }

    if (setup.warn_about_accelerator) {
        std::string_view named;
        switch (ort_accelerator()) {
        case OrtAccelerator::Cuda: named = "CUDA"; break;
        case OrtAccelerator::DirectMl: named = "DirectML"; break;
        case OrtAccelerator::Rocm: named = "ROCm"; break;
        default: break;
        }
        if (!named.empty())
            common::log::warn(kLogTarget, "{} accelerator selected, but {} support is not built into kestrune; falling back to CPU",
                              named, named);
    }

    if (setup.cpu_provider_without_arena) {
        KESTRUNE_ORT_TRY(api().DisableCpuMemArena(opts.get()));
        // A failure to register the CPU provider explicitly is ignored: it is ONNX Runtime's fallback anyway.
        (void)check(OrtSessionOptionsAppendExecutionProvider_CPU(opts.get(), 0));
    }
    return opts;
}

OrtResult<OnnxSession> open_session(const std::filesystem::path& model, const SessionSetup& setup) {
    auto opts = session_options(setup);
    if (!opts) return std::unexpected(opts.error());

    std::error_code ec;
    if (!std::filesystem::exists(model, ec))
        return std::unexpected(OrtError{fmt::format("File at `{}` does not exist", model.string())});
    // A folder, FIFO or device never reaches ONNX Runtime: it would parse a folder as a damaged model
    // and wait forever for a FIFO's writer.
    if (auto file = check_model_file(model); !file) return std::unexpected(OrtError{file.error().to_string(), true});

    auto impl = std::make_shared<OnnxSession::Impl>();
    KESTRUNE_ORT_TRY(api().CreateSession(ort_env(), model.c_str(), opts->get(), &impl->session));

    OrtAllocator* alloc = default_allocator();
    using CountFn = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t*);
    using NameFn = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**);
    using TypeFn = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtTypeInfo**);
    auto read_infos = [&](CountFn count_fn, NameFn name_fn, TypeFn type_fn, std::vector<ValueInfo>& into) -> OrtStatusResult {
        size_t count = 0;
        KESTRUNE_ORT_TRY(count_fn(impl->session, &count));
        for (size_t i = 0; i < count; ++i) {
            char* raw_name = nullptr;
            KESTRUNE_ORT_TRY(name_fn(impl->session, i, alloc, &raw_name));
            std::string name = raw_name ? raw_name : "";
            if (raw_name) (void)check(api().AllocatorFree(alloc, raw_name));
            OrtTypeInfo* ti = nullptr;
            KESTRUNE_ORT_TRY(type_fn(impl->session, i, &ti));
            auto info = describe(std::move(name), ti);
            if (!info) return std::unexpected(info.error());
            into.push_back(std::move(*info));
        }
        return {};
    };
    if (auto r = read_infos(api().SessionGetInputCount, api().SessionGetInputName, api().SessionGetInputTypeInfo, impl->inputs); !r)
        return std::unexpected(r.error());
    if (auto r = read_infos(api().SessionGetOutputCount, api().SessionGetOutputName, api().SessionGetOutputTypeInfo, impl->outputs); !r)
        return std::unexpected(r.error());
    for (const auto& i : impl->inputs) impl->input_names.push_back(i.name);
    auto out_names = std::make_shared<std::vector<std::string>>();
    for (const auto& o : impl->outputs) out_names->push_back(o.name);
    impl->output_names = out_names;
    for (const auto& n : *out_names) impl->output_name_ptrs.push_back(n.c_str());

    if (setup.log_descriptions) {
        for (const auto& i : impl->inputs) common::log::info(kLogTarget, "Model input: name={}, type={}", i.name, i.type_text());
        for (const auto& o : impl->outputs) common::log::info(kLogTarget, "Model output: name={}, type={}", o.name, o.type_text());
    }
    return OnnxSession(std::move(impl));
}

OrtResult<OnnxSession> build_session(const std::filesystem::path& model, std::optional<unsigned> intra_op_threads) {
    SessionSetup setup = SessionSetup::engine_defaults();
    setup.intra_op_threads = intra_op_threads;
    return open_session(model, setup);
}

// ---- metadata ----------------------------------------------------------------------------------

OrtResult<std::optional<std::string>> read_model_metadata(const OnnxSession& session, std::string_view key) {
    if (!session) return std::unexpected(OrtError{"session is not loaded"});
    OrtModelMetadata* meta = nullptr;
    KESTRUNE_ORT_TRY(api().SessionGetModelMetadata(session.raw(), &meta));
    if (!meta) return std::unexpected(OrtError{"expected `metadata_ptr` to not be null"});
    std::unique_ptr<OrtModelMetadata, void (*)(OrtModelMetadata*)> owned(meta, [](OrtModelMetadata* m) { ort_api().ReleaseModelMetadata(m); });
    if (key.find('\0') != std::string_view::npos) return std::optional<std::string>{};
    std::string k(key);
    OrtAllocator* alloc = default_allocator();
    char* value = nullptr;
    if (!check(api().ModelMetadataLookupCustomMetadataMap(meta, alloc, k.c_str(), &value)) || !value)
        return std::optional<std::string>{};
    std::string v = value;
    (void)check(api().AllocatorFree(alloc, value));
    if (v.empty() || !common::is_valid_utf8(v)) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(v));
}

std::expected<std::int32_t, std::string> parse_i32_strict(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
    // Accumulate towards the sign so that the minimum value parses.
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
        v = v * 10 + (c - '0');
        if (!negative && v > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(std::string("number too large to fit in target type"));
        if (negative && -v < std::numeric_limits<std::int32_t>::min())
            return std::unexpected(std::string("number too small to fit in target type"));
    }
    return static_cast<std::int32_t>(negative ? -v : v);
}

EngineResult<std::optional<std::int32_t>> read_model_metadata_i32(const OnnxSession& session, std::string_view key,
                                                                  std::optional<std::int32_t> fallback) {
    auto value = read_model_metadata(session, key);
    if (!value) return std::unexpected(EngineError::config(fmt::format("failed to read metadata '{}': {}", key, value.error().message)));
    if (!*value) return fallback;
    auto parsed = parse_i32_strict(**value);
    if (!parsed) return std::unexpected(EngineError::config(fmt::format("failed to parse '{}': {}", key, parsed.error())));
    return std::optional<std::int32_t>(*parsed);
}

} // namespace kestrune
