#pragma once
// Small pieces shared by the engines that run a decoder once per token (Moonshine, Moonshine
// streaming, Canary, Cohere): existence tests of model files, boolean tensors, and the checked
// reading of a score row out of a "logits" output.
#include "kestrune/onnx/session.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace kestrune {

// True when the file-system metadata of the path can be read (a folder of that name counts).
bool path_exists(const std::filesystem::path& path);

// A bool tensor of the given shape with every element set to `value`.
OrtResult<Value> bool_tensor(bool value, std::span<const std::int64_t> shape);

// The score row of batch entry 0 at the last position of a logits tensor [batch, positions,
// vocabulary, ...]: the `vocabulary` values that start at (positions - 1) × vocabulary. The tensor is
// read as f32 (another element type is an inference error with the runtime layer's message); a
// tensor of fewer than three dimensions, with no batch entry, no position or no vocabulary, or with
// fewer values than that row needs, is an inference error naming its shape.
EngineResult<std::span<const float>> last_position_scores(const Value& logits);

// a × b, or nullopt when the product does not fit in 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b);

} // namespace kestrune

// Early returns for engine code: `KESTRUNE_TRY(x, expr);` declares x as the value of a result, or
// returns its error; `KESTRUNE_CHECK(expr);` returns the error of a failed status.
#define KESTRUNE_TRY(var, expr)                                      \
    auto var##_result = (expr);                                      \
    if (!var##_result) return std::unexpected(var##_result.error()); \
    auto var = std::move(*var##_result)

#define KESTRUNE_CHECK(expr)                                                             \
    do {                                                                                 \
        if (auto kestrune_check_ = (expr); !kestrune_check_)                             \
            return std::unexpected(kestrune_check_.error());                             \
    } while (0)
