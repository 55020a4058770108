#pragma once
// Helpers for JSON written by the program. Key order is part of the contract, so documents are
// nlohmann::ordered_json; optional values are written as null.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace common {

using ojson = nlohmann::ordered_json;

// A float32 as the shortest decimal that reads back as the same float32 (0.1f -> 0.1); NaN and
// infinities become null.
ojson json_f32(float v);
// The float32 widened to double exactly (0.1f -> 0.10000000149011612); NaN and infinities -> null.
ojson json_f32_widened(float v);

template <class T>
ojson json_opt(const std::optional<T>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

// Compact text of a document (no spaces), UTF-8 kept as is.
std::string dump_compact(const ojson& j);

} // namespace common
