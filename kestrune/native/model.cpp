#include "kestrune/native/model.h"

#include "kestrune/native/api.h"
#include "kestrune/native/library.h"
#include "kestrune/native/records.h"
#include "kestrune/native/version.h"

#include "common/log.h"
#include "common/unicode.h"

#include <fmt/core.h>

namespace kestrune::native {
namespace {

// Load parameters (16 bytes).
constexpr std::size_t kLoadSize = 16, kLoadBackendKind = 8, kLoadDeviceIndex = 12;
// Session parameters (24 bytes).
constexpr std::size_t kSessionSize = 24, kSessionWord64 = 8, kSessionWord32 = 16;
// Run parameters (64 bytes).
constexpr std::size_t kRunSize = 64, kRunTranslate = 8, kRunSwitchA = 12, kRunSwitchB = 16, kRunSwitchC = 20,
                      kRunLanguage = 24, kRunTargetLanguage = 32, kRunSwitchD = 40, kRunExt = 48, kRunCount = 56;
// Whisper run extension (80 bytes).
constexpr std::size_t kWhisperSize = 80, kWhisperPrompt = 16, kWhisperFlag = 44, kWhisperValueA = 48,
                      kWhisperValueB = 72;
constexpr std::array<std::size_t, 6> kWhisperFloats = {52, 56, 60, 64, 68, 76};
// Capabilities (56 bytes).
constexpr std::size_t kCapsSize = 56, kCapsFlagsWord = 8, kCapsLanguagesCount = 12, kCapsLanguages = 16,
                      kCapsKind = 24, kCapsDetect = 28, kCapsTranslate = 29, kCapsStreaming = 30, kCapsFourth = 31,
                      kCapsMaxSamples = 32, kCapsSecondCount = 40, kCapsSecond = 48;
// Segment, word, token (48 bytes each) and timings (24 bytes).
constexpr std::size_t kSegmentSize = 48, kSegmentBlockA = 8, kSegmentBlockB = 24, kSegmentText = 40;
constexpr std::size_t kWordSize = 48, kWordBlock = 8, kWordValue64 = 24, kWordValue32 = 32, kWordText = 40;
constexpr std::size_t kTokenSize = 48, kTokenValue32 = 8, kTokenF32 = 12, kTokenBlock = 16, kTokenValue64 = 32,
                      kTokenText = 40;
constexpr std::size_t kTimingsSize = 24, kTimingsBlock = 8;

const char kBackendHint[] =
    "; dynamic-backends builds require backend modules to be loaded before model load. Call "
    "kestrune_native::init_backends_default() when modules are bundled next to libtranscribe, or init_backends(dir) "
    "for a custom provider directory.";

NativeError unavailable() { return make_error(NativeErrorKind::Other, library_error().value_or("")); }

// A NUL-terminated copy of `s`, or the interior-NUL error.
NativeResult<std::vector<char>> c_string(const std::string& s) {
    if (auto pos = s.find('\0'); pos != std::string::npos) return std::unexpected(interior_nul_error(pos));
    std::vector<char> out(s.begin(), s.end());
    out.push_back('\0');
    return out;
}

} // namespace

struct NativeRunParams::Storage {
    detail::Record run;
    std::optional<detail::Record> whisper;
    std::vector<std::vector<char>> strings; // heap buffers keep their address when moved
    explicit Storage(const detail::Api& a) : run("run parameters", kRunSize, a.run_params_init) {}
    const char* keep(std::vector<char> s) {
        strings.push_back(std::move(s));
        return strings.back().data();
    }
};

NativeRunParams::NativeRunParams(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
NativeRunParams::NativeRunParams(NativeRunParams&&) noexcept = default;
NativeRunParams& NativeRunParams::operator=(NativeRunParams&&) noexcept = default;
NativeRunParams::~NativeRunParams() = default;
const void* NativeRunParams::data() const { return storage_->run.data(); }

std::optional<NativeError> check_sample_count(std::size_t count) {
    if (count <= kMaxNativeSamples) return std::nullopt;
    return make_error(NativeErrorKind::InvalidArgument, fmt::format("length {} exceeds i32::MAX", count));
}

NativeResult<NativeRunParams> build_native_run_params(const NativeRunOptions& options) {
    const detail::Api* a = detail::api();
    if (!a) return std::unexpected(unavailable());
    // Copy the strings first, so that a NUL byte fails before the library is asked for anything.
    std::optional<std::vector<char>> language, target, prompt;
    if (options.language) {
        auto s = c_string(*options.language);
        if (!s) return std::unexpected(s.error());
        language = std::move(*s);
    }
    if (options.target_language) {
        auto s = c_string(*options.target_language);
        if (!s) return std::unexpected(s.error());
        target = std::move(*s);
    }
    if (options.whisper && options.whisper->prompt) {
        auto s = c_string(*options.whisper->prompt);
        if (!s) return std::unexpected(s.error());
        prompt = std::move(*s);
    }

    auto storage = std::make_unique<NativeRunParams::Storage>(*a);
    detail::Record& run = storage->run;
    if (auto e = run.check_size({})) return std::unexpected(*e);
    run.put<std::uint32_t>(kRunTranslate, options.translate ? 1 : 0);
    run.put<std::uint32_t>(kRunSwitchA, options.switch_a ? 1 : 0);
    run.put<std::uint32_t>(kRunSwitchB, options.switch_b ? 1 : 0);
    run.put<std::uint32_t>(kRunSwitchC, options.switch_c ? 1 : 0);
    run.put<std::uint8_t>(kRunSwitchD, options.switch_d ? 1 : 0);
    run.put<std::int32_t>(kRunCount, options.count);
    if (language) run.put_ptr(kRunLanguage, storage->keep(std::move(*language)));
    if (target) run.put_ptr(kRunTargetLanguage, storage->keep(std::move(*target)));

    if (options.whisper) {
        const NativeWhisperOptions& w = *options.whisper;
        detail::Record& ext = storage->whisper.emplace("whisper run extension", kWhisperSize, a->whisper_run_ext_init);
        if (auto e = ext.check_size({})) return std::unexpected(*e);
        if (prompt) ext.put_ptr(kWhisperPrompt, storage->keep(std::move(*prompt)));
        if (w.flag) ext.put<std::uint8_t>(kWhisperFlag, *w.flag ? 1 : 0);
        if (w.value_a) ext.put<std::uint32_t>(kWhisperValueA, *w.value_a);
        if (w.value_b) ext.put<std::uint32_t>(kWhisperValueB, *w.value_b);
        for (std::size_t i = 0; i < w.floats.size(); ++i)
            if (w.floats[i]) ext.put<float>(kWhisperFloats[i], *w.floats[i]);
        run.put_ptr(kRunExt, ext.data());
    } else {
        run.put_ptr(kRunExt, nullptr);
    }
    return NativeRunParams(std::move(storage));
}

NativeResult<void> check_native_load_status(std::uint32_t status, std::string_view context) {
    if (status == 0) return {};
    const detail::Api* a = detail::api();
    if (status == 8 && a && a->backend_device_count() < 1) {
        const char* s = a->status_string(status);
        std::string status_text = s ? common::utf8_lossy(s) : fmt::format("status {}", status);
        return std::unexpected(make_error(NativeErrorKind::Backend,
                                          fmt::format("{}: {} (status {}){}", context, status_text, status, kBackendHint)));
    }
    return std::unexpected(native_status_to_error(status, context));
}

NativeResult<std::shared_ptr<NativeModel>> NativeModel::load(const std::filesystem::path& path,
                                                             std::uint32_t backend_kind, std::uint32_t device_index) {
    const detail::Api* a = detail::api();
    if (!a) return std::unexpected(unavailable());
    if (auto v = ensure_native_version(); !v) return std::unexpected(v.error());
    const std::string& bytes = path.native();
    if (!common::is_valid_utf8(bytes))
        return std::unexpected(
            make_error(NativeErrorKind::InvalidArgument, fmt::format("non-UTF-8 path: {}", common::utf8_lossy(bytes))));
    auto c_path = c_string(bytes);
    if (!c_path) return std::unexpected(c_path.error());

    detail::Record params("load parameters", kLoadSize, a->model_load_params_init);
    if (auto e = params.check_size(fmt::format("load {}", bytes))) return std::unexpected(*e);
    params.put<std::uint32_t>(kLoadBackendKind, backend_kind);
    params.put<std::uint32_t>(kLoadDeviceIndex, device_index);

    void* handle = nullptr;
    std::uint32_t status = a->model_load_file(c_path->data(), params.data(), &handle);
    if (auto ok = check_native_load_status(status, fmt::format("load {}", bytes)); !ok) {
        if (handle) a->model_free(handle);
        return std::unexpected(ok.error());
    }
    if (!handle)
        return std::unexpected(make_error(NativeErrorKind::ModelLoadFailed,
                                          fmt::format("load {}: the library returned no model", bytes)));
    common::log::debug(kLogTarget, "loaded native model {}", bytes);
    return std::shared_ptr<NativeModel>(new NativeModel(handle));
}

NativeModel::~NativeModel() {
    if (const detail::Api* a = detail::api(); a && handle_) a->model_free(handle_);
}

std::string NativeModel::backend() const { return detail::native_string_to_owned(detail::api()->model_backend(handle_)); }

std::string NativeModel::arch() const { return detail::native_string_to_owned(detail::api()->model_arch_string(handle_)); }

std::string NativeModel::variant() const {
    return detail::native_string_to_owned(detail::api()->model_variant_string(handle_));
}

bool NativeModel::supports(std::uint32_t feature) const { return detail::api()->model_supports(handle_, feature); }

bool NativeModel::accepts_ext_kind(std::uint32_t stage, std::uint32_t tag) const {
    return detail::api()->model_accepts_ext_kind(handle_, stage, tag);
}

NativeResult<NativeCapabilities> NativeModel::capabilities() const {
    const detail::Api* a = detail::api();
    detail::Record rec("capabilities", kCapsSize, a->capabilities_init);
    if (auto e = rec.check_size("capabilities")) return std::unexpected(*e);
    a->model_get_capabilities(handle_, rec.data());
    NativeCapabilities c;
    c.flags_word = rec.get<std::uint32_t>(kCapsFlagsWord);
    c.languages = rec.str_list(kCapsLanguagesCount, kCapsLanguages);
    std::uint32_t kind = rec.get<std::uint32_t>(kCapsKind);
    c.capability_kind = std::uint8_t(kind < 5 ? kind : 0);
    c.supports_language_detect = rec.get<std::uint8_t>(kCapsDetect) != 0;
    c.supports_translate = rec.get<std::uint8_t>(kCapsTranslate) != 0;
    c.supports_streaming = rec.get<std::uint8_t>(kCapsStreaming) != 0;
    c.fourth_flag = rec.get<std::uint8_t>(kCapsFourth) != 0;
    c.max_samples = rec.get<std::uint64_t>(kCapsMaxSamples);
    c.second_list = rec.str_list(kCapsSecondCount, kCapsSecond);
    return c;
}

bool NativeModel::stream_active() const {
    std::lock_guard lock(lock_);
    return stream_active_;
}

NativeResult<std::unique_ptr<NativeSession>> NativeSession::create(std::shared_ptr<NativeModel> model) {
    const detail::Api* a = detail::api();
    if (!a) return std::unexpected(unavailable());
    detail::Record params("session parameters", kSessionSize, a->session_params_init);
    if (auto e = params.check_size("session init")) return std::unexpected(*e);
    params.put<std::uint64_t>(kSessionWord64, 0);
    params.put<std::uint32_t>(kSessionWord32, 0);
    void* handle = nullptr;
    std::uint32_t status = a->session_init(model->handle(), params.data(), &handle);
    if (status != 0) {
        if (handle) a->session_free(handle);
        return std::unexpected(native_status_to_error(status, "session init"));
    }
    if (!handle)
        return std::unexpected(make_error(NativeErrorKind::Other, "session init: the library returned no session"));
    return std::unique_ptr<NativeSession>(new NativeSession(std::move(model), handle));
}

NativeSession::~NativeSession() {
    if (const detail::Api* a = detail::api(); a && handle_) a->session_free(handle_);
    handle_ = nullptr;
    // model_ is released after the session is freed.
}

NativeResult<NativeRunResult> NativeSession::run(std::span<const float> samples, const NativeRunOptions& options) {
    auto params = build_native_run_params(options);
    if (!params) return std::unexpected(params.error());
    if (auto e = check_sample_count(samples.size())) return std::unexpected(*e);
    const detail::Api* a = detail::api();
    std::uint32_t status;
    {
        std::lock_guard lock(model_->lock_);
        if (model_->stream_active_)
            return std::unexpected(
                make_error(NativeErrorKind::ModelBusy, "a stream is active on this model; finish or drop it before run()"));
        status = a->run(handle_, samples.data(), std::int32_t(samples.size()), params->data());
    }
    if (status == 0) return read_native_run_result(*this);
    NativeError error = native_status_to_error(status, "run");
    if (status == 13 || status == 18) {
        auto partial = read_native_run_result(*this);
        if (partial) error.partial = std::move(*partial);
        else common::log::warn(kLogTarget, "the partial result cannot be read: {}", partial.error().text());
    }
    return std::unexpected(std::move(error));
}

NativeResult<NativeRunResult> read_native_run_result(const NativeSession& session) {
    const detail::Api* a = detail::api();
    void* h = session.handle();
    NativeRunResult r;
    std::int32_t n_segments = a->n_segments(h);
    std::int32_t n_words = a->n_words(h);
    std::int32_t n_tokens = a->n_tokens(h);
    r.text = detail::native_string_to_owned(a->full_text(h));
    if (const char* lang = a->detected_language(h); lang && *lang) r.detected_language = common::utf8_lossy(lang);
    std::uint32_t ts = a->returned_timestamp_kind(h);
    r.timestamp_kind = std::uint8_t(ts < 5 ? ts : 0);

    for (std::int32_t i = 0; i < n_segments; ++i) {
        detail::Record rec("segment", kSegmentSize, a->segment_init);
        if (auto e = rec.check_size("run")) return std::unexpected(*e);
        a->get_segment(h, std::uint32_t(i), rec.data());
        r.segments.push_back({rec.str(kSegmentText), rec.block(kSegmentBlockA), rec.block(kSegmentBlockB)});
    }
    for (std::int32_t i = 0; i < n_words; ++i) {
        detail::Record rec("word", kWordSize, a->word_init);
        if (auto e = rec.check_size("run")) return std::unexpected(*e);
        a->get_word(h, std::uint32_t(i), rec.data());
        r.words.push_back({rec.str(kWordText), rec.block(kWordBlock), rec.get<std::uint64_t>(kWordValue64),
                           rec.get<std::uint32_t>(kWordValue32)});
    }
    for (std::int32_t i = 0; i < n_tokens; ++i) {
        detail::Record rec("token", kTokenSize, a->token_init);
        if (auto e = rec.check_size("run")) return std::unexpected(*e);
        a->get_token(h, std::uint32_t(i), rec.data());
        r.tokens.push_back({rec.str(kTokenText), rec.get<std::uint32_t>(kTokenValue32), rec.get<float>(kTokenF32),
                            rec.block(kTokenBlock), rec.get<std::uint64_t>(kTokenValue64)});
    }
    detail::Record timings("timings", kTimingsSize, a->timings_init);
    if (auto e = timings.check_size("run")) return std::unexpected(*e);
    a->get_timings(h, timings.data());
    r.timings = timings.block(kTimingsBlock);
    return r;
}

} // namespace kestrune::native
