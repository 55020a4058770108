#pragma once
// The error value of every operation of the native speech library binding, and the result of a
// batch run (an aborted or truncated run carries the partial result in its error).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::native {

using Block16 = std::array<std::uint8_t, 16>;

struct NativeSegment {
    std::string text;
    Block16 block_a{}; // copied from offset 8 of the library's segment record
    Block16 block_b{}; // offset 24
};

struct NativeWord {
    std::string text;
    Block16 block{};          // offset 8
    std::uint64_t value64 = 0; // offset 24
    std::uint32_t value32 = 0; // offset 32
};

struct NativeToken {
    std::string text;
    std::uint32_t value32 = 0; // offset 8
    float value_f32 = 0;       // offset 12
    Block16 block{};           // offset 16
    std::uint64_t value64 = 0; // offset 32
};

struct NativeRunResult {
    std::string text;
    std::vector<NativeSegment> segments;
    std::vector<NativeWord> words;
    std::vector<NativeToken> tokens;
    std::optional<std::string> detected_language; // absent when the library gives null or ""
    Block16 timings{};
    std::uint8_t timestamp_kind = 0; // the library's value when below 5, else 0
};

enum class NativeErrorKind : std::uint8_t {
    InvalidArgument,
    NotImplemented,
    ModelFileNotFound,
    ModelLoadFailed,
    OutOfMemory,
    Backend,
    UnsupportedRequest,
    AbiStructSizeMismatch,
    InputTooLong,
    Aborted,
    OutputTruncated,
    VersionMismatch,
    InteriorNul,
    ModelBusy,
    Other,
};

struct NativeError {
    NativeErrorKind kind = NativeErrorKind::Other;
    std::string message;
    // Aborted and OutputTruncated: what the library produced before it stopped (only a failed run
    // fills it).
    std::optional<NativeRunResult> partial;
    // InteriorNul: the position of the NUL byte.
    std::size_t nul_position = 0;

    // The kind's prefix followed by the message ("model busy: ...").
    std::string text() const;
};

template <class T>
using NativeResult = std::expected<T, NativeError>;

// The error kind of a library status (0 and unknown codes: Other).
NativeErrorKind error_kind_for_status(std::uint32_t status);

// Turns a library status into an error: "{context}: {status text} (status {n})", or
// "{status text} (status {n})" without context. The status text is the library's, or "status {n}".
NativeError native_status_to_error(std::uint32_t status, std::string_view context);

NativeError make_error(NativeErrorKind kind, std::string message);
NativeError interior_nul_error(std::size_t position);

} // namespace kestrune::native
