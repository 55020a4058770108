#include "kestrune/onnx/engine_error.h"

#include "common/strict_json.h"
#include "common/unicode.h"

#include <atomic>
#include <cstring>

namespace kestrune {

namespace {
std::atomic<std::uint8_t> g_accelerator{static_cast<std::uint8_t>(OrtAccelerator::Auto)};
}

EngineError EngineError::model_not_found(std::filesystem::path p) {
    EngineError e;
    e.kind = Kind::ModelNotFound;
    e.path = std::move(p);
    return e;
}

namespace {
EngineError make(EngineError::Kind kind, std::string message) {
    EngineError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}
} // namespace

EngineError EngineError::inference(std::string message) { return make(Kind::Inference, std::move(message)); }
EngineError EngineError::audio(std::string message) { return make(Kind::Audio, std::move(message)); }
EngineError EngineError::config(std::string message) { return make(Kind::Config, std::move(message)); }
EngineError EngineError::io(std::string text) { return make(Kind::Io, std::move(text)); }
EngineError EngineError::other(std::string text) { return make(Kind::Other, std::move(text)); }

EngineError EngineError::io_os(int errno_value) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* text = strerror_r(errno_value, buf, sizeof buf);
    return io(fmt::format("{} (os error {})", text, errno_value));
}

std::string EngineError::to_string() const { return fmt_engine_error(*this); }

std::string fmt_engine_error(const EngineError& e) {
    switch (e.kind) {
    case EngineError::Kind::ModelNotFound: return "model not found: " + common::utf8_lossy(e.path.native());
    case EngineError::Kind::Inference: return "inference error: " + e.message;
    case EngineError::Kind::Audio: return "audio error: " + e.message;
    case EngineError::Kind::Config: return "config error: " + e.message;
    case EngineError::Kind::Io:
    case EngineError::Kind::Other: return e.message;
    }
    return e.message;
}

EngineError json_error_to_config_error(const common::json::Error& e) { return EngineError::config(e.to_string()); }

EngineError shape_error_to_engine_error(ShapeErrorKind kind) {
    std::string_view name, text;
    switch (kind) {
    case ShapeErrorKind::IncompatibleShape: name = "IncompatibleShape", text = "incompatible shapes"; break;
    case ShapeErrorKind::IncompatibleLayout: name = "IncompatibleLayout", text = "incompatible memory layout"; break;
    case ShapeErrorKind::RangeLimited: name = "RangeLimited", text = "the shape does not fit in type limits"; break;
    case ShapeErrorKind::OutOfBounds: name = "OutOfBounds", text = "out of bounds indexing"; break;
    case ShapeErrorKind::Unsupported: name = "Unsupported", text = "unsupported operation"; break;
    case ShapeErrorKind::Overflow: name = "Overflow", text = "arithmetic overflow"; break;
    }
    return EngineError::inference(fmt::format("ShapeError/{}: {}", name, text));
}

std::string_view fmt_ort_accelerator(OrtAccelerator a) {
    switch (a) {
    case OrtAccelerator::Auto: return "auto";
    case OrtAccelerator::Cpu: return "cpu";
    case OrtAccelerator::Cuda: return "cuda";
    case OrtAccelerator::DirectMl: return "directml";
    case OrtAccelerator::Rocm: return "rocm";
    case OrtAccelerator::CoreMl: return "coreml";
    case OrtAccelerator::WebGpu: return "webgpu";
    }
    return "auto";
}

OrtAccelerator ort_accelerator() { return static_cast<OrtAccelerator>(g_accelerator.load(std::memory_order_relaxed)); }
void set_ort_accelerator(OrtAccelerator a) { g_accelerator.store(static_cast<std::uint8_t>(a), std::memory_order_relaxed); }

} // namespace kestrune
