#pragma once
// How a C++ value crosses the IPC boundary. Every type that a command takes or answers, or that a
// typed event carries, has an IpcType<T> with
//   static TypeExpr describe(TypeCollection&);            // its type for the registry and bindings
//   static common::ojson encode(const T&);                 // the JSON the pages receive
//   static Decoded<T> decode(const common::ojson&);        // only for argument types
// Primitives, std::string, std::optional, std::vector, std::map<std::string, V> and std::pair are
// described here. A record or a unit enumeration is described once, where it is declared or beside
// the commands that use it, with one macro at global scope that fixes its JSON keys and order:
//   VEMTRA_IPC_RECORD(corvane::GpuDeviceOption, id, name, total_vram_mb)
//   VEMTRA_IPC_ENUM(corvane::commands::PermissionAccess, "allowed", "denied", "unknown")
// (VEMTRA_IPC_ENUM_SPELLED when the enumeration keeps its spellings in a table of its own)
// Record keys are the member names (snake_case) in the order given (a field the pages may leave out
// is marked with VEMTRA_IPC_OPTIONAL_FIELDS); the enumerators of an enum are
// 0, 1, 2 ... in the order of the spellings. The exported name is the type's own name without
// its namespaces.
#include "common/json_out.h"
#include "common/strict_json.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace corvane::ipc {

// ---- type descriptions --------------------------------------------------------------------------

struct TypeExpr {
    enum class Kind { Primitive, List, Map, Nullable, Tuple, Ref };
    Kind kind = Kind::Tuple; // the empty tuple: the unit value
    // Primitive: "bool", "string", "i8".."i64", "u8".."u64", "usize", "f32", "f64"; Ref: the type's name.
    std::string name;
    // List: {element}; Map: {key, value}; Nullable: {inner}; Tuple: the elements.
    std::vector<TypeExpr> items;

    static TypeExpr primitive(std::string name) { return TypeExpr{Kind::Primitive, std::move(name), {}}; }
    static TypeExpr list(TypeExpr element) { return TypeExpr{Kind::List, {}, {std::move(element)}}; }
    static TypeExpr map(TypeExpr key, TypeExpr value) { return TypeExpr{Kind::Map, {}, {std::move(key), std::move(value)}}; }
    static TypeExpr nullable(TypeExpr inner) { return TypeExpr{Kind::Nullable, {}, {std::move(inner)}}; }
    static TypeExpr tuple(std::vector<TypeExpr> items) { return TypeExpr{Kind::Tuple, {}, std::move(items)}; }
    static TypeExpr unit() { return TypeExpr{}; }
    static TypeExpr ref(std::string name) { return TypeExpr{Kind::Ref, std::move(name), {}}; }
    bool operator==(const TypeExpr&) const = default;
};

struct FieldType {
    std::string name;
    TypeExpr type;
    bool optional = false; // the key may be missing from an object the native side reads
};

struct NamedType {
    enum class Shape { Struct, Enum, Custom };
    std::string name;
    Shape shape = Shape::Struct;
    std::vector<FieldType> fields;     // Struct
    std::vector<std::string> variants; // Enum: the spellings in declaration order
    std::string typescript;            // Custom: the type's TypeScript text (the right-hand side)
};

// The named types met while describing commands and events, each once, in the order first met.
class TypeCollection {
public:
    // A reference to the type; `build` runs only the first time. A slot is reserved before `build`
    // runs, so a type that refers to itself ends.
    TypeExpr reference(std::type_index id, const std::function<NamedType(TypeCollection&)>& build);
    template <class T>
    TypeExpr reference(const std::function<NamedType(TypeCollection&)>& build) {
        return reference(std::type_index(typeid(T)), build);
    }
    const std::vector<NamedType>& types() const { return types_; }

private:
    std::map<std::type_index, std::size_t> index_;
    std::vector<NamedType> types_;
};

// ---- decoding -----------------------------------------------------------------------------------

// A decoding failure: the JSON reader's reason ("invalid type: string \"x\", expected a boolean").
template <class T>
using Decoded = common::json::JResult<T>;

// The reasons, with the received value described as the strict reader describes it.
common::json::Error invalid_type(const common::ojson& value, std::string_view expected);
common::json::Error invalid_value(const common::ojson& value, std::string_view expected);

Decoded<bool> decode_bool(const common::ojson& v);
Decoded<std::string> decode_string(const common::ojson& v);
Decoded<std::uint64_t> decode_unsigned(const common::ojson& v, std::uint64_t max, std::string_view type_name);
Decoded<std::int64_t> decode_signed(const common::ojson& v, std::int64_t min, std::int64_t max, std::string_view type_name);
Decoded<double> decode_f64(const common::ojson& v);
// A number whose single-precision value is not finite (1e39) is refused.
Decoded<float> decode_f32(const common::ojson& v);
// A unit enumeration: its spelling, or an object with the spelling as its only key and null.
Decoded<std::size_t> decode_variant(const common::ojson& v, std::string_view enum_name,
                                    const std::vector<std::string_view>& spellings);

// ---- the trait ----------------------------------------------------------------------------------

template <class T, class Enable = void>
struct IpcType; // no description: the type cannot cross the boundary

template <class T>
concept Describable = requires(TypeCollection& c) { IpcType<T>::describe(c); };

template <class T>
TypeExpr describe(TypeCollection& c) {
    return IpcType<T>::describe(c);
}
template <class T>
common::ojson encode(const T& value) {
    return IpcType<T>::encode(value);
}
template <class T>
Decoded<T> decode(const common::ojson& value) {
    return IpcType<T>::decode(value);
}

template <>
struct IpcType<bool> {
    static TypeExpr describe(TypeCollection&) { return TypeExpr::primitive("bool"); }
    static common::ojson encode(bool v) { return v; }
    static Decoded<bool> decode(const common::ojson& v) { return decode_bool(v); }
};

template <>
struct IpcType<std::string> {
    static TypeExpr describe(TypeCollection&) { return TypeExpr::primitive("string"); }
    static common::ojson encode(const std::string& v) { return v; }
    static Decoded<std::string> decode(const common::ojson& v) { return decode_string(v); }
};

namespace detail {
template <class T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
    }
}
} // namespace detail

template <class T>
struct IpcType<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
    static TypeExpr describe(TypeCollection&) { return TypeExpr::primitive(std::string(detail::integer_name<T>())); }
    static common::ojson encode(T v) { return v; }
    static Decoded<T> decode(const common::ojson& v) {
        if constexpr (std::is_signed_v<T>) {
            auto r = decode_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::integer_name<T>());
            if (!r) return std::unexpected(r.error());
            return T(*r);
        } else {
            auto r = decode_unsigned(v, std::numeric_limits<T>::max(), detail::integer_name<T>());
            if (!r) return std::unexpected(r.error());
            return T(*r);
        }
    }
};

template <>
struct IpcType<float> {
    static TypeExpr describe(TypeCollection&) { return TypeExpr::primitive("f32"); }
    static common::ojson encode(float v) { return common::json_f32(v); }
    static Decoded<float> decode(const common::ojson& v) { return decode_f32(v); }
};

template <>
struct IpcType<double> {
    static TypeExpr describe(TypeCollection&) { return TypeExpr::primitive("f64"); }
    static common::ojson encode(double v) { return std::isfinite(v) ? common::ojson(v) : common::ojson(nullptr); }
    static Decoded<double> decode(const common::ojson& v) { return decode_f64(v); }
};

template <class T>
struct IpcType<std::optional<T>> {
    static TypeExpr describe(TypeCollection& c) { return TypeExpr::nullable(ipc::describe<T>(c)); }
    static common::ojson encode(const std::optional<T>& v) { return v ? ipc::encode(*v) : common::ojson(nullptr); }
    static Decoded<std::optional<T>> decode(const common::ojson& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = ipc::decode<T>(v);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct IpcType<std::vector<T>> {
    static TypeExpr describe(TypeCollection& c) { return TypeExpr::list(ipc::describe<T>(c)); }
    static common::ojson encode(const std::vector<T>& v) {
        common::ojson out = common::ojson::array();
        for (const auto& item : v) out.push_back(ipc::encode(item));
        return out;
    }
    static Decoded<std::vector<T>> decode(const common::ojson& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto r = ipc::decode<T>(item);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

template <class V>
struct IpcType<std::map<std::string, V>> {
    static TypeExpr describe(TypeCollection& c) {
        return TypeExpr::map(TypeExpr::primitive("string"), ipc::describe<V>(c));
    }
    static common::ojson encode(const std::map<std::string, V>& m) {
        common::ojson out = common::ojson::object();
        for (const auto& [k, v] : m) out[k] = ipc::encode(v);
        return out;
    }
    static Decoded<std::map<std::string, V>> decode(const common::ojson& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        std::map<std::string, V> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = ipc::decode<V>(it.value());
            if (!r) return std::unexpected(r.error());
            out.emplace(it.key(), std::move(*r));
        }
        return out;
    }
};

template <class A, class B>
struct IpcType<std::pair<A, B>> {
    static TypeExpr describe(TypeCollection& c) { return TypeExpr::tuple({ipc::describe<A>(c), ipc::describe<B>(c)}); }
    static common::ojson encode(const std::pair<A, B>& p) {
        return common::ojson::array({ipc::encode(p.first), ipc::encode(p.second)});
    }
    static Decoded<std::pair<A, B>> decode(const common::ojson& v) {
        if (!v.is_array() || v.size() != 2) return std::unexpected(invalid_type(v, "a tuple of size 2"));
        auto a = ipc::decode<A>(v[0]);
        if (!a) return std::unexpected(a.error());
        auto b = ipc::decode<B>(v[1]);
        if (!b) return std::unexpected(b.error());
        return std::pair<A, B>(std::move(*a), std::move(*b));
    }
};

// ---- records and enumerations -------------------------------------------------------------------

// The name without namespaces ("corvane::GpuDeviceOption" -> "GpuDeviceOption").
constexpr std::string_view unqualified(std::string_view name) {
    const auto at = name.rfind("::");
    return at == std::string_view::npos ? name : name.substr(at + 2);
}

// Record fields that a reader may find missing (the default value then applies), listed with
// VEMTRA_IPC_OPTIONAL_FIELDS(T, "name", ...). The native side always writes them.
template <class T>
struct OptionalFields {
    static constexpr std::array<std::string_view, 0> names{};
};
template <class T>
constexpr bool is_optional_field(std::string_view name) {
    for (auto n : OptionalFields<T>::names)
        if (n == name) return true;
    return false;
}

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
};
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member};
}

// The description, encoding and decoding of a record from its field table (Spec::fields()).
template <class T, class Spec>
struct RecordType {
    static TypeExpr describe(TypeCollection& c) {
        return c.reference<T>([](TypeCollection& inner) {
            NamedType t{std::string(Spec::name), NamedType::Shape::Struct, {}, {}, {}};
            std::apply([&](const auto&... f) { (t.fields.push_back(field_type(inner, f)), ...); }, Spec::fields());
            return t;
        });
    }
    static common::ojson encode(const T& value) {
        common::ojson out = common::ojson::object();
        std::apply([&](const auto&... f) { ((out[std::string(f.name)] = ipc::encode(value.*(f.member))), ...); },
                   Spec::fields());
        return out;
    }
    // Keys the record does not have are ignored; a missing key is "missing field `x`".
    static Decoded<T> decode(const common::ojson& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "struct " + std::string(Spec::name)));
        T out{};
        common::json::JStatus status;
        std::apply([&](const auto&... f) { ((status = status ? read_field(v, out, f) : status), ...); }, Spec::fields());
        if (!status) return std::unexpected(status.error());
        return out;
    }

private:
    template <class F>
    static FieldType field_type(TypeCollection& c, const F& f) {
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
        return FieldType{std::string(f.name), ipc::describe<M>(c), is_optional_field<T>(f.name)};
    }
    template <class F>
    static common::json::JStatus read_field(const common::ojson& v, T& out, const F& f) {
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        auto it = v.find(std::string(f.name));
        if (it == v.end()) {
            if (is_optional_field<T>(f.name)) return {};
            return std::unexpected(common::json::Error{"missing field `" + std::string(f.name) + "`"});
        }
        auto r = ipc::decode<M>(*it);
        if (!r) return std::unexpected(r.error());
        out.*(f.member) = std::move(*r);
        return {};
    }
};

// A unit enumeration from its spellings (Spec::spellings, in declaration order, enumerator i
// being spelled spellings[i]).
template <class E, class Spec>
struct EnumType {
    static TypeExpr describe(TypeCollection& c) {
        return c.reference<E>([](TypeCollection&) {
            NamedType t{std::string(Spec::name), NamedType::Shape::Enum, {}, {}, {}};
            for (auto s : Spec::spellings) t.variants.emplace_back(s);
            return t;
        });
    }
    static common::ojson encode(E value) { return std::string(Spec::spellings[static_cast<std::size_t>(value)]); }
    static Decoded<E> decode(const common::ojson& v) {
        static const std::vector<std::string_view> spellings(Spec::spellings.begin(), Spec::spellings.end());
        auto i = decode_variant(v, Spec::name, spellings);
        if (!i) return std::unexpected(i.error());
        return static_cast<E>(*i);
    }
};

} // namespace corvane::ipc

// ---- the declaration macros (at global scope) ---------------------------------------------------

#define VEMTRA_IPC_PP_CAT(a, b) VEMTRA_IPC_PP_CAT_(a, b)
#define VEMTRA_IPC_PP_CAT_(a, b) a##b
#define VEMTRA_IPC_PP_COUNT(...) \
    VEMTRA_IPC_PP_COUNT_(__VA_ARGS__, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, )
#define VEMTRA_IPC_PP_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, \
                             a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, n, ...)                           \
    n
#define VEMTRA_IPC_F1(m, T, x) m(T, x)
#define VEMTRA_IPC_F2(m, T, x, ...) m(T, x), VEMTRA_IPC_F1(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F3(m, T, x, ...) m(T, x), VEMTRA_IPC_F2(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F4(m, T, x, ...) m(T, x), VEMTRA_IPC_F3(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F5(m, T, x, ...) m(T, x), VEMTRA_IPC_F4(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F6(m, T, x, ...) m(T, x), VEMTRA_IPC_F5(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F7(m, T, x, ...) m(T, x), VEMTRA_IPC_F6(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F8(m, T, x, ...) m(T, x), VEMTRA_IPC_F7(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F9(m, T, x, ...) m(T, x), VEMTRA_IPC_F8(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F10(m, T, x, ...) m(T, x), VEMTRA_IPC_F9(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F11(m, T, x, ...) m(T, x), VEMTRA_IPC_F10(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F12(m, T, x, ...) m(T, x), VEMTRA_IPC_F11(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F13(m, T, x, ...) m(T, x), VEMTRA_IPC_F12(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F14(m, T, x, ...) m(T, x), VEMTRA_IPC_F13(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F15(m, T, x, ...) m(T, x), VEMTRA_IPC_F14(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F16(m, T, x, ...) m(T, x), VEMTRA_IPC_F15(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F17(m, T, x, ...) m(T, x), VEMTRA_IPC_F16(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F18(m, T, x, ...) m(T, x), VEMTRA_IPC_F17(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F19(m, T, x, ...) m(T, x), VEMTRA_IPC_F18(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F20(m, T, x, ...) m(T, x), VEMTRA_IPC_F19(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F21(m, T, x, ...) m(T, x), VEMTRA_IPC_F20(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F22(m, T, x, ...) m(T, x), VEMTRA_IPC_F21(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F23(m, T, x, ...) m(T, x), VEMTRA_IPC_F22(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F24(m, T, x, ...) m(T, x), VEMTRA_IPC_F23(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F25(m, T, x, ...) m(T, x), VEMTRA_IPC_F24(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F26(m, T, x, ...) m(T, x), VEMTRA_IPC_F25(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F27(m, T, x, ...) m(T, x), VEMTRA_IPC_F26(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F28(m, T, x, ...) m(T, x), VEMTRA_IPC_F27(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F29(m, T, x, ...) m(T, x), VEMTRA_IPC_F28(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F30(m, T, x, ...) m(T, x), VEMTRA_IPC_F29(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F31(m, T, x, ...) m(T, x), VEMTRA_IPC_F30(m, T, __VA_ARGS__)
#define VEMTRA_IPC_F32(m, T, x, ...) m(T, x), VEMTRA_IPC_F31(m, T, __VA_ARGS__)
#define VEMTRA_IPC_FOR_EACH(m, T, ...) VEMTRA_IPC_PP_CAT(VEMTRA_IPC_F, VEMTRA_IPC_PP_COUNT(__VA_ARGS__))(m, T, __VA_ARGS__)
#define VEMTRA_IPC_FIELD(T, x) ::corvane::ipc::field(#x, &T::x)

// A record: its JSON object has the listed members, under their names, in this order.
#define VEMTRA_IPC_RECORD(T, ...)                                                                  \
    template <>                                                                                    \
    struct corvane::ipc::IpcType<T> : corvane::ipc::RecordType<T, corvane::ipc::IpcType<T>> {       \
        static constexpr std::string_view name = ::corvane::ipc::unqualified(#T);                  \
        static constexpr auto fields() { return std::make_tuple(VEMTRA_IPC_FOR_EACH(VEMTRA_IPC_FIELD, T, __VA_ARGS__)); } \
    };

// A unit enumeration whose spellings are kept where it is declared: `spellings_array` is a
// constexpr std::array<std::string_view, N>, enumerator i travelling as its i-th entry.
#define VEMTRA_IPC_ENUM_SPELLED(E, spellings_array)                                                \
    template <>                                                                                    \
    struct corvane::ipc::IpcType<E> : corvane::ipc::EnumType<E, corvane::ipc::IpcType<E>> {         \
        static constexpr std::string_view name = ::corvane::ipc::unqualified(#E);                  \
        static constexpr auto spellings = spellings_array;                                         \
    };

// A unit enumeration: enumerator i travels as the i-th spelling.
#define VEMTRA_IPC_ENUM(E, ...) VEMTRA_IPC_ENUM_SPELLED(E, std::to_array<std::string_view>({__VA_ARGS__}))

// Marks record fields as optional for readers (see OptionalFields).
#define VEMTRA_IPC_OPTIONAL_FIELDS(T, ...)                                                          \
    template <>                                                                                    \
    struct corvane::ipc::OptionalFields<T> {                                                       \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});              \
    };
