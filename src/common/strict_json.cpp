#include "common/strict_json.h"

#include "common/debug_fmt.h"
#include "common/unicode.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace common::json {

std::string Error::to_string() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

const Node* Node::find(std::string_view key) const {
    for (const auto& m : members)
        if (m.key == key) return &m.value;
    return nullptr;
}

namespace {

constexpr std::string_view kTooDeep = "recursion limit exceeded";

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    JResult<Node> document() {
        auto v = value(0);
        if (!v) return v;
        skip_ws();
        if (i_ < s_.size()) {
            advance();
            return std::unexpected(here("trailing characters"));
        }
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t col_ = 0;

    // Consumes one byte, keeping the position of the last consumed byte.
    char advance() {
        char c = s_[i_++];
        if (c == '\n') {
            ++line_;
            col_ = 0;
        } else {
            ++col_;
        }
        return c;
    }
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    Error here(std::string msg) const { return Error{std::move(msg), line_, col_}; }
    void skip_ws() {
        while (!at_end()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') advance();
            else break;
        }
    }
    void stamp(Node& n) const {
        n.line = line_;
        n.column = col_;
    }

    JResult<Node> value(int depth) {
        skip_ws();
        if (at_end()) return std::unexpected(here("EOF while parsing a value"));
        char c = peek();
        Node n;
        switch (c) {
        case 'n': return ident("null", n, [](Node& x) { x.kind = Kind::Null; });
        case 't': return ident("true", n, [](Node& x) { x.kind = Kind::Bool; x.boolean = true; });
        case 'f': return ident("false", n, [](Node& x) { x.kind = Kind::Bool; x.boolean = false; });
        case '"': {
            advance();
            auto str = string_body();
            if (!str) return std::unexpected(str.error());
            n.kind = Kind::String;
            n.text = std::move(*str);
            stamp(n);
            return n;
        }
        case '[': return array(depth);
        case '{': return object(depth);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return number();
            advance();
            return std::unexpected(here("expected value"));
        }
    }

    template <class F>
    JResult<Node> ident(std::string_view word, Node& n, F set) {
        for (char w : word) {
            if (at_end()) return std::unexpected(here("EOF while parsing a value"));
            char c = advance();
            if (c != w) return std::unexpected(here("expected ident"));
        }
        set(n);
        stamp(n);
        return std::move(n);
    }

    JResult<Node> number() {
        std::size_t start = i_;
        bool neg = false;
        if (peek() == '-') {
            neg = true;
            advance();
        }
        if (at_end()) return std::unexpected(here("EOF while parsing a value"));
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9') {
                advance();
                return std::unexpected(here("invalid number"));
            }
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            advance();
            return std::unexpected(here("invalid number"));
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (at_end()) return std::unexpected(here("EOF while parsing a value"));
            if (!(peek() >= '0' && peek() <= '9')) {
                advance();
                return std::unexpected(here("invalid number"));
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end()) return std::unexpected(here("EOF while parsing a value"));
            if (!(peek() >= '0' && peek() <= '9')) {
                advance();
                return std::unexpected(here("invalid number"));
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        std::string_view lit = s_.substr(start, i_ - start);
        Node n;
        stamp(n);
        if (!is_float) {
            if (neg) {
                std::int64_t v = 0;
                auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
                if (r.ec == std::errc()) {
                    if (v == 0) {
                        // "-0" is the float -0.0 in serde's reading.
                        n.kind = Kind::Float;
                        n.number = -0.0;
                    } else {
                        n.kind = Kind::Int;
                        n.sint = v;
                    }
                    return n;
                }
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
                if (r.ec == std::errc()) {
                    n.kind = Kind::UInt;
                    n.uint = v;
                    return n;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is out of range.
            bool tiny = false;
            auto e = lit.find_first_of("eE");
            if (e != std::string_view::npos && e + 1 < lit.size() && lit[e + 1] == '-') tiny = true;
            if (!tiny) return std::unexpected(Error{"number out of range", n.line, n.column});
            d = neg ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return std::unexpected(Error{"number out of range", n.line, n.column});
        }
        n.kind = Kind::Float;
        n.number = d;
        return n;
    }

    JResult<std::uint32_t> hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return std::unexpected(here("EOF while parsing a string"));
            char c = advance();
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return std::unexpected(here("invalid escape"));
            v = v * 16 + std::uint32_t(d);
        }
        return v;
    }

    // After the opening quote; consumes the closing quote.
    JResult<std::string> string_body() {
        std::string out;
        std::size_t run = i_;
        auto flush = [&] { out.append(s_.substr(run, i_ - run)); };
        while (true) {
            if (at_end()) return std::unexpected(here("EOF while parsing a string"));
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                flush();
                advance();
                break;
            }
            if (c < 0x20) {
                flush();
                advance();
                return std::unexpected(here("control character (\\u0000-\\u001F) found while parsing a string"));
            }
            if (c == '\\') {
                flush();
                advance();
                if (at_end()) return std::unexpected(here("EOF while parsing a string"));
                char e = advance();
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto h = hex4();
                    if (!h) return std::unexpected(h.error());
                    std::uint32_t cp = *h;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(here("lone leading surrogate in hex escape"));
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                            return std::unexpected(here("unexpected end of hex escape"));
                        }
                        advance();
                        advance();
                        auto lo = hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(here("lone leading surrogate in hex escape"));
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    append_utf8(out, char32_t(cp));
                    break;
                }
                default: return std::unexpected(here("invalid escape"));
                }
                run = i_;
                continue;
            }
            if (c < 0x80) {
                advance();
                continue;
            }
            // Multi-byte UTF-8: validate the sequence.
            std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            if (len == 0 || i_ + len > s_.size() || !is_valid_utf8(s_.substr(i_, len))) {
                advance();
                return std::unexpected(here("invalid unicode code point"));
            }
            for (std::size_t k = 0; k < len; ++k) advance();
        }
        return out;
    }

    JResult<Node> array(int depth) {
        advance(); // '['
        if (depth + 1 > kMaxDepth) return std::unexpected(here(std::string(kTooDeep)));
        Node n;
        n.kind = Kind::Array;
        skip_ws();
        if (at_end()) return std::unexpected(here("EOF while parsing a list"));
        if (peek() == ']') {
            advance();
            stamp(n);
            return n;
        }
        while (true) {
            auto v = value(depth + 1);
            if (!v) return v;
            n.items.push_back(std::move(*v));
            skip_ws();
            if (at_end()) return std::unexpected(here("EOF while parsing a list"));
            char c = advance();
            if (c == ']') break;
            if (c != ',') return std::unexpected(here("expected `,` or `]`"));
            skip_ws();
            if (!at_end() && peek() == ']') {
                advance();
                return std::unexpected(here("trailing comma"));
            }
        }
        stamp(n);
        return n;
    }

    JResult<Node> object(int depth) {
        advance(); // '{'
        if (depth + 1 > kMaxDepth) return std::unexpected(here(std::string(kTooDeep)));
        Node n;
        n.kind = Kind::Object;
        skip_ws();
        if (at_end()) return std::unexpected(here("EOF while parsing an object"));
        if (peek() == '}') {
            advance();
            stamp(n);
            return n;
        }
        while (true) {
            skip_ws();
            if (at_end()) return std::unexpected(here("EOF while parsing an object"));
            if (peek() != '"') {
                advance();
                return std::unexpected(here(s_[i_ - 1] == '}' ? "trailing comma" : "key must be a string"));
            }
            advance();
            Member m;
            auto key = string_body();
            if (!key) return std::unexpected(key.error());
            m.key = std::move(*key);
            m.line = line_;
            m.column = col_;
            skip_ws();
            if (at_end()) return std::unexpected(here("EOF while parsing an object"));
            if (advance() != ':') return std::unexpected(here("expected `:`"));
            auto v = value(depth + 1);
            if (!v) return v;
            m.value = std::move(*v);
            n.members.push_back(std::move(m));
            skip_ws();
            if (at_end()) return std::unexpected(here("EOF while parsing an object"));
            char c = advance();
            if (c == '}') break;
            if (c != ',') return std::unexpected(here("expected `,` or `}`"));
        }
        stamp(n);
        return n;
    }
};

// The shortest digits that read back as the same double, written out without an exponent
// (1e39 -> "1000000000000000000000000000000000000000.0", 1e-7 -> "0.0000001"), always with a point.
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string_view sci(buf, std::size_t(r.ptr - buf));
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int point = exponent + 1; // digits before the decimal point
    std::string out = std::signbit(d) ? "-" : "";
    if (point <= 0) {
        out += "0." + std::string(std::size_t(-point), '0') + digits;
    } else if (std::size_t(point) >= digits.size()) {
        out += digits + std::string(std::size_t(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    }
    return out;
}

} // namespace

JResult<Node> parse(std::string_view text) { return Parser(text).document(); }

namespace {

template <class Json>
JStatus check_depth_of(const Json& doc) {
    std::vector<std::pair<const Json*, int>> pending{{&doc, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        if (depth + 1 > kMaxDepth) return std::unexpected(Error{std::string(kTooDeep)});
        for (const auto& e : *value) pending.emplace_back(&e, depth + 1);
    }
    return {};
}

template <class Json>
Node node_of_document(const Json& doc) {
    Node n;
    switch (doc.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: n.kind = Kind::Null; break;
    case Json::value_t::boolean: n.kind = Kind::Bool; n.boolean = doc.template get<bool>(); break;
    case Json::value_t::number_unsigned: n.kind = Kind::UInt; n.uint = doc.template get<std::uint64_t>(); break;
    case Json::value_t::number_integer: {
        auto v = doc.template get<std::int64_t>();
        if (v >= 0) {
            n.kind = Kind::UInt;
            n.uint = std::uint64_t(v);
        } else {
            n.kind = Kind::Int;
            n.sint = v;
        }
        break;
    }
    case Json::value_t::number_float: n.kind = Kind::Float; n.number = doc.template get<double>(); break;
    case Json::value_t::string: n.kind = Kind::String; n.text = doc.template get<std::string>(); break;
    case Json::value_t::binary: n.kind = Kind::Null; break;
    case Json::value_t::array:
        n.kind = Kind::Array;
        n.items.reserve(doc.size());
        for (const auto& e : doc) n.items.push_back(node_of_document(e));
        break;
    case Json::value_t::object:
        n.kind = Kind::Object;
        n.members.reserve(doc.size());
        for (auto it = doc.begin(); it != doc.end(); ++it)
            n.members.push_back(Member{it.key(), 0, 0, node_of_document(it.value())});
        break;
    }
    return n;
}

// The check first: the conversion recurses once per level.
template <class Json>
JResult<Node> checked_node_of(const Json& doc) {
    if (auto depth = check_depth_of(doc); !depth) return std::unexpected(depth.error());
    return node_of_document(doc);
}

} // namespace

JStatus check_depth(const nlohmann::json& doc) { return check_depth_of(doc); }
JStatus check_depth(const nlohmann::ordered_json& doc) { return check_depth_of(doc); }
JResult<Node> from_document(const nlohmann::json& doc) { return checked_node_of(doc); }
JResult<Node> from_document(const nlohmann::ordered_json& doc) { return checked_node_of(doc); }

std::string unexpected(const Node& n) {
    switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
    case Kind::UInt: return fmt::format("integer `{}`", n.uint);
    case Kind::Int: return fmt::format("integer `{}`", n.sint);
    case Kind::Float: return fmt::format("floating point `{}`", float_text(n.number));
    case Kind::String: return fmt::format("string {}", debug_str(n.text));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

Error error_at(const Node& n, std::string message) { return Error{std::move(message), n.line, n.column}; }

Error invalid_type(const Node& n, std::string_view expected) {
    return error_at(n, fmt::format("invalid type: {}, expected {}", unexpected(n), expected));
}

Error invalid_value(const Node& n, std::string_view expected) {
    return error_at(n, fmt::format("invalid value: {}, expected {}", unexpected(n), expected));
}

std::string one_of(std::span<const std::string_view> names) {
    if (names.empty()) return "nothing";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += fmt::format("`{}`", names[i]);
    }
    return s;
}

JResult<std::string> read_string(const Node& n) {
    if (n.kind != Kind::String) return std::unexpected(invalid_type(n, "a string"));
    return n.text;
}

JResult<bool> read_bool(const Node& n) {
    if (n.kind != Kind::Bool) return std::unexpected(invalid_type(n, "a boolean"));
    return n.boolean;
}

JResult<std::vector<std::string>> read_string_list(const Node& n) {
    if (n.kind != Kind::Array) return std::unexpected(invalid_type(n, "a sequence"));
    std::vector<std::string> out;
    out.reserve(n.items.size());
    for (const auto& e : n.items) {
        auto s = read_string(e);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

JResult<double> read_f64(const Node& n) {
    switch (n.kind) {
    case Kind::Float: return n.number;
    case Kind::UInt: return double(n.uint);
    case Kind::Int: return double(n.sint);
    default: return std::unexpected(invalid_type(n, "f64"));
    }
}

JResult<float> read_f32(const Node& n) {
    switch (n.kind) {
    case Kind::Float: return float(n.number);
    case Kind::UInt: return float(n.uint);
    case Kind::Int: return float(n.sint);
    default: return std::unexpected(invalid_type(n, "f32"));
    }
}

JResult<std::int64_t> read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view type_name) {
    if (n.kind == Kind::UInt) {
        if (n.uint > std::uint64_t(max)) return std::unexpected(invalid_value(n, type_name));
        return std::int64_t(n.uint);
    }
    if (n.kind == Kind::Int) {
        if (n.sint < min || n.sint > max) return std::unexpected(invalid_value(n, type_name));
        return n.sint;
    }
    return std::unexpected(invalid_type(n, type_name));
}

JResult<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view type_name) {
    if (n.kind == Kind::UInt) {
        if (n.uint > max) return std::unexpected(invalid_value(n, type_name));
        return n.uint;
    }
    if (n.kind == Kind::Int) return std::unexpected(invalid_value(n, type_name));
    return std::unexpected(invalid_type(n, type_name));
}

JResult<std::size_t> read_variant(const Node& n, std::string_view enum_name, std::span<const std::string_view> spellings) {
    auto pick = [&](const std::string& s, const Node& at, std::uint32_t line, std::uint32_t col) -> JResult<std::size_t> {
        for (std::size_t i = 0; i < spellings.size(); ++i)
            if (spellings[i] == s) return i;
        (void)at;
        return std::unexpected(Error{fmt::format("unknown variant `{}`, expected {}", s, one_of(spellings)), line, col});
    };
    if (n.kind == Kind::String) return pick(n.text, n, n.line, n.column);
    if (n.kind == Kind::Object && n.members.size() == 1) {
        const Member& m = n.members[0];
        auto idx = pick(m.key, n, m.line, m.column);
        if (!idx) return idx;
        if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit variant"));
        return idx;
    }
    return std::unexpected(invalid_type(n, fmt::format("enum {}", enum_name)));
}

JStatus read_record(const Node& n, const RecordSpec& layout,
                    const std::function<JStatus(std::size_t, const Node&)>& on_field,
                    const std::function<bool(std::size_t)>& on_missing) {
    const std::size_t count = layout.fields.size();
    if (n.kind == Kind::Object) {
        std::vector<bool> seen(count, false);
        for (const Member& m : n.members) {
            std::size_t idx = count;
            for (std::size_t i = 0; i < count; ++i)
                if (layout.fields[i] == m.key) {
                    idx = i;
                    break;
                }
            if (idx == count) {
                if (!layout.deny_unknown) continue;
                std::string expected = count == 0 ? "there are no fields" : fmt::format("expected {}", one_of(layout.fields));
                return std::unexpected(Error{fmt::format("unknown field `{}`, {}", m.key, expected), m.line, m.column});
            }
            if (seen[idx]) return std::unexpected(Error{fmt::format("duplicate field `{}`", m.key), m.line, m.column});
            seen[idx] = true;
            auto r = on_field(idx, m.value);
            if (!r) return r;
        }
        for (std::size_t i = 0; i < count; ++i)
            if (!seen[i] && !on_missing(i))
                return std::unexpected(error_at(n, fmt::format("missing field `{}`", layout.fields[i])));
        return {};
    }
    if (n.kind == Kind::Array) {
        auto expected = [&] { return fmt::format("struct {} with {} elements", layout.name, count); };
        if (n.items.size() > count)
            return std::unexpected(error_at(n, fmt::format("invalid length {}, expected {}", n.items.size(), expected())));
        for (std::size_t i = 0; i < n.items.size(); ++i) {
            auto r = on_field(i, n.items[i]);
            if (!r) return r;
        }
        for (std::size_t i = n.items.size(); i < count; ++i)
            if (!on_missing(i)) return std::unexpected(error_at(n, fmt::format("invalid length {}, expected {}", i, expected())));
        return {};
    }
    return std::unexpected(invalid_type(n, fmt::format("struct {}", layout.name)));
}

JStatus read_record(const Node& n, const RecordSpec& layout,
                    const std::function<JStatus(std::size_t, const Node&)>& on_field) {
    return read_record(n, layout, on_field, [](std::size_t) { return false; });
}

} // namespace common::json
