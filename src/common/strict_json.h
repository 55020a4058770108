#pragma once
// The strict JSON reader. Text is parsed into a tree that keeps members in text order (duplicates
// included) and the position of every value, so that record readers report exact faults with the
// messages of a serde-style reader:
//   missing field `x`            unknown field `x`, expected one of `a`, `b`, `c`
//   duplicate field `x`          invalid type: null, expected a string
//   invalid value: integer `-1`, expected u32
//   invalid length 1, expected struct TrayTone with 2 elements
//   unknown variant `x`, expected `a` or `b`            trailing characters
// followed by " at line L column C" when the fault has a position. A tree built from an in-memory
// document (from_document) has no positions; its keys come in the document's order.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json {

struct Error {
    std::string message;
    std::uint32_t line = 0; // 1-based; 0 = no position
    std::uint32_t column = 0;
    // "{message} at line {line} column {column}", or the message alone without a position.
    std::string to_string() const;
};

template <class T>
using JResult = std::expected<T, Error>;
using JStatus = JResult<void>;

enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Member;

struct Node {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t uint = 0; // Kind::UInt (non-negative integers)
    std::int64_t sint = 0;  // Kind::Int (negative integers)
    double number = 0;      // Kind::Float
    std::string text;       // Kind::String
    std::vector<Node> items;     // Kind::Array
    std::vector<Member> members; // Kind::Object, in text order
    std::uint32_t line = 0;   // position of the last character of the value
    std::uint32_t column = 0;

    bool is_null() const { return kind == Kind::Null; }
    // The first member with this key, or nullptr.
    const Node* find(std::string_view key) const;
};

struct Member {
    std::string key;
    std::uint32_t line = 0; // position of the key's closing quote
    std::uint32_t column = 0;
    Node value;
};

// Arrays and objects nested deeper than this are refused ("recursion limit exceeded") by parse,
// check_depth and from_document, so that nothing that walks a tree runs out of stack.
inline constexpr int kMaxDepth = 128;

// Parses one JSON document; whitespace is space, tab, CR and LF; anything else after the value is
// "trailing characters".
JResult<Node> parse(std::string_view text);
// Refuses an in-memory document nesting deeper than kMaxDepth. Walks it without recursion, so a
// document of any depth can be checked (before it is copied, compared or written, which recurse).
JStatus check_depth(const nlohmann::json& doc);
JStatus check_depth(const nlohmann::ordered_json& doc);
// The tree of an in-memory document (no positions); refused like check_depth.
JResult<Node> from_document(const nlohmann::json& doc);
JResult<Node> from_document(const nlohmann::ordered_json& doc);

// ---- errors -----------------------------------------------------------------------------------
// How serde describes a found value: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string unexpected(const Node& n);
Error error_at(const Node& n, std::string message);
Error invalid_type(const Node& n, std::string_view expected);
Error invalid_value(const Node& n, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);

// ---- scalar readers ---------------------------------------------------------------------------
JResult<std::string> read_string(const Node& n);                // expected a string
JResult<bool> read_bool(const Node& n);                         // expected a boolean
JResult<std::vector<std::string>> read_string_list(const Node& n); // expected a sequence
JResult<double> read_f64(const Node& n); // integers accepted; expected f64
JResult<float> read_f32(const Node& n);  // expected f32
// Integers of a given width; a float or other kind is an invalid type, an out-of-range integer an
// invalid value. type_name: "u8", "u16", "u32", "u64", "usize", "i8", "i16", "i32", "i64".
JResult<std::int64_t> read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view type_name);
JResult<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view type_name);
template <class T>
JResult<std::optional<T>> read_optional(const Node& n, const std::function<JResult<T>(const Node&)>& inner) {
    if (n.is_null()) return std::optional<T>{};
    auto v = inner(n);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
}

// Moves a value that was read into `out`, or passes the reader's error on:
//   return store(read_string(node), record.name);
template <class T, class U>
JResult<void> store(JResult<T> read, U& out) {
    if (!read) return std::unexpected(read.error());
    out = std::move(*read);
    return {};
}

// A sequence whose elements are read by read_one into a new list (replacing `out`).
template <class T, class F>
JResult<void> read_list(const Node& n, std::vector<T>& out, F read_one) {
    if (n.kind != Kind::Array) return std::unexpected(invalid_type(n, "a sequence"));
    std::vector<T> items;
    items.reserve(n.items.size());
    for (const auto& item : n.items) {
        T v{};
        if (auto r = read_one(item, v); !r) return r;
        items.push_back(std::move(v));
    }
    out = std::move(items);
    return {};
}

// A unit-only enumeration: a string, or an object with the spelling as its only key and null as
// its value. Returns the index in `spellings`.
// Errors: "unknown variant `x`, expected ..."; "invalid type: ..., expected enum {enum_name}".
JResult<std::size_t> read_variant(const Node& n, std::string_view enum_name, std::span<const std::string_view> spellings);

// ---- records ----------------------------------------------------------------------------------
struct RecordSpec {
    std::string_view name;                   // "TrayTone": messages say "struct TrayTone"
    std::span<const std::string_view> fields; // in declaration order
    bool deny_unknown = true;                // unknown keys are errors (else skipped)
};

// Reads a record written as an object or as an array of its fields in order.
// on_field(i, node): reads field i. on_missing(i): returns true when the field may be absent (the
// callback filled in its value), false when it is required.
// Object form: unknown key (when denied) -> unknown field; repeated key -> duplicate field; at the
// end, the first required field not seen (in declaration order) -> missing field.
// Array form: element i is field i; an array that ends before a required field -> invalid length
// (that field's position); more elements than fields -> invalid length (the array's length).
// Anything else -> invalid type, expected struct {name}.
JStatus read_record(const Node& n, const RecordSpec& layout,
                    const std::function<JStatus(std::size_t, const Node&)>& on_field,
                    const std::function<bool(std::size_t)>& on_missing);
// read_record where every field is required.
JStatus read_record(const Node& n, const RecordSpec& layout,
                    const std::function<JStatus(std::size_t, const Node&)>& on_field);

} // namespace common::json
