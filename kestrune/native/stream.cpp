#include "kestrune/native/stream.h"

#include "kestrune/native/api.h"
#include "kestrune/native/records.h"

#include "common/log.h"

#include <fmt/core.h>

namespace kestrune::native {
namespace {

// Stream parameters (24 bytes).
constexpr std::size_t kParamsSize = 24, kParamsExt = 8, kParamsFlag = 16, kParamsWord = 20;
// Extension records: values at 16, 20, 24.
constexpr std::size_t kExtValue1 = 16, kExtValue2 = 20, kExtValue3 = 24;
// Stream update (48 bytes).
constexpr std::size_t kUpdateSize = 48, kUpdateUnread = 8, kUpdateRevision = 12, kUpdateInput = 16,
                      kUpdateCommitted = 24, kUpdateBuffered = 32, kUpdateMarks = 40;
// Stream text (64 bytes).
constexpr std::size_t kTextSize = 64, kTextFirst = 8, kTextCommitted = 24, kTextTentative = 40;

void put_opt(detail::Record& rec, std::size_t offset, const std::optional<std::uint32_t>& v) {
    if (v) rec.put<std::uint32_t>(offset, *v);
}

// Prepares the extension record that the options ask for, or nothing.
NativeResult<std::optional<detail::Record>> extension_record(const detail::Api& a, const NativeStreamExtension& ext) {
    std::optional<detail::Record> rec;
    if (auto* p = std::get_if<ParakeetStreamExt>(&ext)) {
        rec.emplace("parakeet stream extension", 24, a.parakeet_stream_ext_init);
        if (auto e = rec->check_size("stream begin")) return std::unexpected(*e);
        put_opt(*rec, kExtValue1, p->value);
    } else if (auto* p = std::get_if<ParakeetBufferedStreamExt>(&ext)) {
        rec.emplace("parakeet buffered stream extension", 32, a.parakeet_buffered_stream_ext_init);
        if (auto e = rec->check_size("stream begin")) return std::unexpected(*e);
        put_opt(*rec, kExtValue1, p->first);
        put_opt(*rec, kExtValue2, p->second);
        put_opt(*rec, kExtValue3, p->third);
    } else if (auto* p = std::get_if<MoonshineStreamingStreamExt>(&ext)) {
        rec.emplace("moonshine streaming extension", 24, a.moonshine_streaming_stream_ext_init);
        if (auto e = rec->check_size("stream begin")) return std::unexpected(*e);
        put_opt(*rec, kExtValue1, p->value);
    } else if (auto* p = std::get_if<VoxtralRealtimeStreamExt>(&ext)) {
        rec.emplace("voxtral realtime extension", 24, a.voxtral_realtime_stream_ext_init);
        if (auto e = rec->check_size("stream begin")) return std::unexpected(*e);
        put_opt(*rec, kExtValue1, p->first);
        put_opt(*rec, kExtValue2, p->second);
    }
    return rec;
}

NativeStreamUpdate read_update(const detail::Record& rec) {
    NativeStreamUpdate u;
    u.unread = {rec.get<std::uint8_t>(kUpdateUnread), rec.get<std::uint8_t>(kUpdateUnread + 1)};
    u.revision = rec.get<std::uint32_t>(kUpdateRevision);
    u.input_received = rec.get<std::uint64_t>(kUpdateInput);
    u.committed_audio = rec.get<std::uint64_t>(kUpdateCommitted);
    u.buffered = rec.get<std::uint64_t>(kUpdateBuffered);
    u.committed_changed = rec.get<std::uint8_t>(kUpdateMarks) == 1;
    u.tentative_changed = rec.get<std::uint8_t>(kUpdateMarks + 1) == 1;
    return u;
}

} // namespace

NativeResult<NativeStream> NativeModel::stream_begin(NativeSession& session, const NativeRunOptions& run_options,
                                                     const NativeStreamOptions& stream_options) {
    if (session.model().get() != this)
        return std::unexpected(make_error(NativeErrorKind::InvalidArgument, "the session belongs to another model"));
    auto run = build_native_run_params(run_options);
    if (!run) return std::unexpected(run.error());
    const detail::Api* a = detail::api();
    detail::Record params("stream parameters", kParamsSize, a->stream_params_init);
    if (auto e = params.check_size("stream begin")) return std::unexpected(*e);
    params.put<std::uint32_t>(kParamsFlag, stream_options.option_flag ? 1 : 0);
    params.put<std::uint32_t>(kParamsWord, stream_options.option_word);
    auto ext = extension_record(*a, stream_options.extension);
    if (!ext) return std::unexpected(ext.error());
    params.put_ptr(kParamsExt, *ext ? (*ext)->data() : nullptr);

    std::uint32_t status;
    {
        std::lock_guard lock(lock_);
        if (stream_active_)
            return std::unexpected(make_error(NativeErrorKind::ModelBusy, "a stream is already active on this model"));
        status = a->stream_begin(session.handle(), run->data(), params.data());
        if (status == 0) stream_active_ = true;
    }
    if (status != 0) return std::unexpected(native_status_to_error(status, "stream begin"));
    common::log::debug(kLogTarget, "live stream opened");
    return NativeStream(&session, true);
}

NativeStream::NativeStream(NativeStream&& other) noexcept : session_(other.session_), owns_mark_(other.owns_mark_) {
    other.session_ = nullptr;
    other.owns_mark_ = false;
}

NativeStream::~NativeStream() { reset_now(); }

NativeResult<NativeStreamUpdate> NativeStream::feed(std::span<const float> samples) {
    if (auto e = check_sample_count(samples.size())) return std::unexpected(*e);
    if (!session_) return std::unexpected(make_error(NativeErrorKind::InvalidArgument, "the stream was reset"));
    const detail::Api* a = detail::api();
    detail::Record update("stream update", kUpdateSize, a->stream_update_init);
    if (auto e = update.check_size("stream feed")) return std::unexpected(*e);
    std::uint32_t status;
    {
        std::lock_guard lock(session_->model()->lock_);
        status = a->stream_feed(session_->handle(), samples.data(), std::int32_t(samples.size()), update.data());
    }
    if (status != 0) return std::unexpected(native_status_to_error(status, "stream feed"));
    return read_update(update);
}

NativeResult<NativeStreamText> NativeStream::text() const {
    if (!session_) return std::unexpected(make_error(NativeErrorKind::InvalidArgument, "the stream was reset"));
    const detail::Api* a = detail::api();
    detail::Record rec("stream text", kTextSize, a->stream_text_init);
    if (auto e = rec.check_size("stream text")) return std::unexpected(*e);
    a->stream_get_text(session_->handle(), rec.data());
    return NativeStreamText{rec.str(kTextFirst), rec.str(kTextCommitted), rec.str(kTextTentative)};
}

NativeResult<NativeStreamUpdate> NativeStream::finalize() {
    if (!session_) return std::unexpected(make_error(NativeErrorKind::InvalidArgument, "the stream was reset"));
    const detail::Api* a = detail::api();
    detail::Record update("stream update", kUpdateSize, a->stream_update_init);
    auto size_error = update.check_size("stream finalize");
    std::uint32_t status = 0;
    {
        NativeModel& model = *session_->model();
        std::lock_guard lock(model.lock_);
        if (!size_error) status = a->stream_finalize(session_->handle(), update.data());
        if (owns_mark_) model.stream_active_ = false;
    }
    owns_mark_ = false;
    if (size_error) return std::unexpected(*size_error);
    if (status != 0) return std::unexpected(native_status_to_error(status, "stream finalize"));
    return read_update(update);
}

void NativeStream::reset() && { reset_now(); }

void NativeStream::reset_now() {
    if (!session_) return;
    NativeModel& model = *session_->model();
    {
        std::lock_guard lock(model.lock_);
        detail::api()->stream_reset(session_->handle());
        if (owns_mark_) model.stream_active_ = false;
    }
    owns_mark_ = false;
    session_ = nullptr;
}

} // namespace kestrune::native
