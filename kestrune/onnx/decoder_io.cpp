#include "kestrune/onnx/decoder_io.h"

#include <onnxruntime_c_api.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstring>
#include <system_error>

namespace kestrune {

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

OrtResult<Value> bool_tensor(bool value, std::span<const std::int64_t> shape) {
    const OrtApi& api = ort_api();
    auto fail = [&](OrtStatus* st) {
        OrtError e{api.GetErrorMessage(st)};
        api.ReleaseStatus(st);
        return std::unexpected(std::move(e));
    };
    OrtAllocator* alloc = nullptr;
    if (OrtStatus* st = api.GetAllocatorWithDefaultOptions(&alloc)) return fail(st);
    OrtValue* raw = nullptr;
    if (OrtStatus* st = api.CreateTensorAsOrtValue(alloc, shape.data(), shape.size(),
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, &raw))
        return fail(st);
    Value v = Value::adopt(raw);
    std::size_t count = 1;
    for (auto d : shape) count *= static_cast<std::size_t>(d);
    if (count > 0) {
        void* data = nullptr;
        if (OrtStatus* st = api.GetTensorMutableData(raw, &data)) return fail(st);
        std::memset(data, value ? 1 : 0, count * sizeof(bool));
    }
    return v;
}

EngineResult<std::span<const float>> last_position_scores(const Value& logits) {
    auto view = logits.read<float>();
    if (!view) return std::unexpected(ort_error_to_inference_error(view.error()));
    const auto& shape = view->shape;
    auto bad = [&] {
        return std::unexpected(EngineError::inference(
            fmt::format("Unexpected logits shape [{}]: expected [batch, positions, vocabulary]", fmt::join(shape, ", "))));
    };
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < 1 || shape[2] < 1) return bad();
    auto positions = static_cast<std::uint64_t>(shape[1]);
    auto vocab = static_cast<std::uint64_t>(shape[2]);
    auto needed = checked_mul(positions, vocab);
    if (!needed || *needed > view->data.size()) return bad();
    return view->data.subspan((positions - 1) * vocab, vocab);
}

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

} // namespace kestrune
