#include "kestrune/native/error.h"

#include "kestrune/native/api.h"

#include "common/unicode.h"

#include <fmt/core.h>

namespace kestrune::native {

std::string NativeError::text() const {
    switch (kind) {
    case NativeErrorKind::InvalidArgument: return "invalid argument: " + message;
    case NativeErrorKind::NotImplemented: return "not implemented by this model: " + message;
    case NativeErrorKind::ModelFileNotFound: return "model file not found: " + message;
    case NativeErrorKind::ModelLoadFailed: return "model load failed: " + message;
    case NativeErrorKind::OutOfMemory: return "out of memory: " + message;
    case NativeErrorKind::Backend: return "backend error: " + message;
    case NativeErrorKind::UnsupportedRequest: return "unsupported request: " + message;
    case NativeErrorKind::AbiStructSizeMismatch: return "ABI struct-size mismatch: " + message;
    case NativeErrorKind::InputTooLong: return "input too long: " + message;
    case NativeErrorKind::Aborted: return "operation aborted: " + message;
    case NativeErrorKind::OutputTruncated: return "output truncated before end-of-stream: " + message;
    case NativeErrorKind::VersionMismatch: return "native library version mismatch: " + message;
    case NativeErrorKind::InteriorNul: return "string contains an interior NUL byte: " + message;
    case NativeErrorKind::ModelBusy: return "model busy: " + message;
    case NativeErrorKind::Other: return message;
    }
    return message;
}

NativeErrorKind error_kind_for_status(std::uint32_t status) {
    switch (status) {
    case 1: case 9: return NativeErrorKind::InvalidArgument;
    case 2: return NativeErrorKind::NotImplemented;
    case 3: return NativeErrorKind::ModelFileNotFound;
    case 4: case 5: case 6: return NativeErrorKind::ModelLoadFailed;
    case 7: return NativeErrorKind::OutOfMemory;
    case 8: return NativeErrorKind::Backend;
    case 10: case 11: case 12: case 15: case 16: return NativeErrorKind::UnsupportedRequest;
    case 13: return NativeErrorKind::Aborted;
    case 14: return NativeErrorKind::AbiStructSizeMismatch;
    case 17: return NativeErrorKind::InputTooLong;
    case 18: return NativeErrorKind::OutputTruncated;
    default: return NativeErrorKind::Other;
    }
}

NativeError native_status_to_error(std::uint32_t status, std::string_view context) {
    std::string status_text;
    const detail::Api* a = detail::api();
    const char* s = a ? a->status_string(status) : nullptr;
    if (s) status_text = common::utf8_lossy(s);
    else status_text = fmt::format("status {}", status);
    std::string message = context.empty() ? fmt::format("{} (status {})", status_text, status)
                                          : fmt::format("{}: {} (status {})", context, status_text, status);
    return make_error(error_kind_for_status(status), std::move(message));
}

NativeError make_error(NativeErrorKind kind, std::string message) {
    NativeError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

NativeError interior_nul_error(std::size_t position) {
    NativeError e = make_error(NativeErrorKind::InteriorNul,
                               fmt::format("nul byte found in provided data at position: {}", position));
    e.nul_position = position;
    return e;
}

} // namespace kestrune::native
