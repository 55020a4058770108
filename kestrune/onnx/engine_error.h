#pragma once
// The one error of every ONNX speech engine, and the process-wide accelerator preference.
//
// EngineError is a plain value with one of six kinds. Its display text (fmt_engine_error, also
// available through fmt as "{}") is what the transcription manager puts inside its own messages:
//   ModelNotFound  "model not found: {path}"   (path as text, invalid UTF-8 replaced by U+FFFD)
//   Inference      "inference error: {message}"
//   Audio          "audio error: {message}"
//   Config         "config error: {message}"
//   Io             the I/O error's own text, e.g. "No such file or directory (os error 2)"
//   Other          the other error's own text
#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace common::json {
struct Error;
}

namespace kestrune {

struct EngineError {
    enum class Kind : std::uint8_t { ModelNotFound, Inference, Audio, Config, Io, Other };

    Kind kind = Kind::Other;
    // ModelNotFound: the path that was looked for. Empty for the other kinds.
    std::filesystem::path path;
    // Inference/Audio/Config: the message; Io/Other: the whole text.
    std::string message;

    static EngineError model_not_found(std::filesystem::path p);
    static EngineError inference(std::string message);
    static EngineError audio(std::string message);
    static EngineError config(std::string message);
    // An I/O error whose text is given as is ("Missing <blk> token in vocabulary", ...).
    static EngineError io(std::string text);
    // An operating-system I/O error: "{strerror} (os error {code})".
    static EngineError io_os(int errno_value);
    static EngineError other(std::string text);

    // The display text, as fmt_engine_error gives it.
    std::string to_string() const;
};

// The display text of an error (see the table above).
std::string fmt_engine_error(const EngineError& e);

template <class T>
using EngineResult = std::expected<T, EngineError>;
using EngineStatus = EngineResult<void>;

// A reader error of the JSON files of a model folder, as a config error whose text is the reader's
// message followed by " at line {} column {}" when the error has a position.
EngineError json_error_to_config_error(const common::json::Error& e);

// Why viewing a buffer as an array failed; used when a flat buffer is viewed as an n-dimensional
// array and its size or rank does not fit.
enum class ShapeErrorKind : std::uint8_t { IncompatibleShape, IncompatibleLayout, RangeLimited, OutOfBounds, Unsupported, Overflow };
// An inference error "ShapeError/{kind}: {description}", e.g.
// "ShapeError/IncompatibleShape: incompatible shapes".
EngineError shape_error_to_engine_error(ShapeErrorKind kind);

// The ONNX engines' accelerator preference. Sessions always run on the CPU; the builder warns when
// a GPU accelerator was asked for.
enum class OrtAccelerator : std::uint8_t { Auto = 0, Cpu = 1, Cuda = 2, DirectMl = 3, Rocm = 4, CoreMl = 5, WebGpu = 6 };

// "auto", "cpu", "cuda", "directml", "rocm", "coreml", "webgpu".
std::string_view fmt_ort_accelerator(OrtAccelerator a);

// The process-wide value: starts as Auto; written by the transcription manager before a model load,
// read by every session build. Safe from any thread.
OrtAccelerator ort_accelerator();
void set_ort_accelerator(OrtAccelerator a);

} // namespace kestrune

// "{}" writes the display text (no format options).
template <>
struct fmt::formatter<kestrune::EngineError> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const kestrune::EngineError& e, Ctx& ctx) const {
        const std::string s = kestrune::fmt_engine_error(e);
        return std::copy(s.begin(), s.end(), ctx.out());
    }
};

template <>
struct fmt::formatter<kestrune::OrtAccelerator> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(kestrune::OrtAccelerator a, Ctx& ctx) const {
        const std::string_view s = kestrune::fmt_ort_accelerator(a);
        return std::copy(s.begin(), s.end(), ctx.out());
    }
};
