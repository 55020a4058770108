#include "ipc/types.h"

#include <cmath>

namespace corvane::ipc {

using common::ojson;
using common::json::Kind;
using common::json::Node;

TypeExpr TypeCollection::reference(std::type_index id, const std::function<NamedType(TypeCollection&)>& build) {
    if (auto it = index_.find(id); it != index_.end()) return TypeExpr::ref(types_[it->second].name);
    const std::size_t slot = types_.size();
    index_.emplace(id, slot);
    types_.emplace_back();
    NamedType built = build(*this);
    types_[slot] = std::move(built);
    return TypeExpr::ref(types_[slot].name);
}

namespace {

// Only the kind and the scalar matter to a reason's text.
Node described(const ojson& v) {
    if (!v.is_array() && !v.is_object()) return *common::json::from_document(v); // a scalar nests nothing
    Node n;
    n.kind = v.is_array() ? Kind::Array : Kind::Object;
    return n;
}

bool is_integer(const ojson& v) { return v.is_number_integer(); } // signed or unsigned storage
bool is_negative(const ojson& v) { return v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0; }

} // namespace

common::json::Error invalid_type(const ojson& value, std::string_view expected) {
    return common::json::invalid_type(described(value), expected);
}

common::json::Error invalid_value(const ojson& value, std::string_view expected) {
    return common::json::invalid_value(described(value), expected);
}

Decoded<bool> decode_bool(const ojson& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Decoded<std::string> decode_string(const ojson& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Decoded<std::uint64_t> decode_unsigned(const ojson& v, std::uint64_t max, std::string_view type_name) {
    if (!is_integer(v)) return std::unexpected(invalid_type(v, type_name));
    if (is_negative(v)) return std::unexpected(invalid_value(v, type_name));
    const auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(invalid_value(v, type_name));
    return u;
}

Decoded<std::int64_t> decode_signed(const ojson& v, std::int64_t min, std::int64_t max, std::string_view type_name) {
    if (!is_integer(v)) return std::unexpected(invalid_type(v, type_name));
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(max)) return std::unexpected(invalid_value(v, type_name));
        return std::int64_t(u);
    }
    const auto i = v.get<std::int64_t>();
    if (i < min || i > max) return std::unexpected(invalid_value(v, type_name));
    return i;
}

Decoded<double> decode_f64(const ojson& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

Decoded<float> decode_f32(const ojson& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
    const float f = static_cast<float>(v.get<double>());
    if (!std::isfinite(f)) return std::unexpected(invalid_value(v, "a finite f32"));
    return f;
}

Decoded<std::size_t> decode_variant(const ojson& v, std::string_view enum_name,
                                    const std::vector<std::string_view>& spellings) {
    auto n = common::json::from_document(v);
    if (!n) return std::unexpected(n.error());
    return common::json::read_variant(*n, enum_name, spellings);
}

} // namespace corvane::ipc
