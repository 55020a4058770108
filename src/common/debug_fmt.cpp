#include "common/debug_fmt.h"

#include "common/unicode.h"

#include <fmt/core.h>

#include <unicode/uchar.h>

namespace common {
namespace {

// Integer part, then the fraction of `frac` over `divisor` digits (divisor is the value of the
// first fractional digit's place, e.g. 100'000'000 for nanoseconds of a second).
std::string fmt_decimal(std::uint64_t integer, std::uint64_t frac, std::uint64_t divisor, int precision,
                        std::string_view suffix) {
    char digits[9];
    int pos = 0;
    const int max_digits = 9;
    int want = precision < 0 ? max_digits : std::min(precision, max_digits);
    std::uint64_t f = frac, d = divisor;
    while (pos < want && d > 0 && (precision >= 0 || f > 0)) {
        digits[pos++] = char('0' + f / d);
        f %= d;
        d /= 10;
    }
    // Round half up on what is left.
    if (f > 0 && d > 0 && f >= d * 5) {
        bool carry = true;
        int k = pos;
        while (carry && k > 0) {
            --k;
            if (digits[k] == '9') digits[k] = '0';
            else {
                ++digits[k];
                carry = false;
            }
        }
        if (carry) ++integer;
    } else if (f > 0 && d == 0 && precision >= 0 && pos == want) {
        // Past the ninth digit nothing remains to round.
    }
    std::string out = std::to_string(integer);
    int shown = pos;
    if (precision >= 0) {
        if (precision > 0) {
            out += '.';
            out.append(digits, std::size_t(shown));
            for (int k = shown; k < precision; ++k) out += '0';
        }
    } else if (shown > 0) {
        out += '.';
        out.append(digits, std::size_t(shown));
    }
    out += suffix;
    return out;
}

} // namespace

std::string debug_duration(std::chrono::nanoseconds d, int precision) {
    std::uint64_t total = d.count() < 0 ? 0 : std::uint64_t(d.count());
    std::uint64_t secs = total / 1'000'000'000ULL;
    std::uint64_t nanos = total % 1'000'000'000ULL;
    if (secs > 0) return fmt_decimal(secs, nanos, 100'000'000, precision, "s");
    if (nanos >= 1'000'000) return fmt_decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000, precision, "ms");
    if (nanos >= 1'000) return fmt_decimal(nanos / 1'000, nanos % 1'000, 100, precision, "µs");
    return fmt_decimal(nanos, 0, 1, precision, "ns");
}

std::string debug_str(std::string_view s) {
    std::string out = "\"";
    std::string valid = is_valid_utf8(s) ? std::string(s) : utf8_lossy(s);
    std::size_t i = 0;
    while (i < valid.size()) {
        std::size_t start = i;
        char32_t c = next_scalar(valid, i);
        switch (c) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\0': out += "\\0"; break;
        default: {
            int8_t type = u_charType(UChar32(c));
            bool escape = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
                          type == U_PARAGRAPH_SEPARATOR || type == U_UNASSIGNED || type == U_SURROGATE ||
                          type == U_PRIVATE_USE_CHAR || (type == U_SPACE_SEPARATOR && c != U' ');
            if (escape) out += fmt::format("\\u{{{:x}}}", std::uint32_t(c));
            else out.append(valid, start, i - start);
        }
        }
    }
    out += '"';
    return out;
}

std::string debug_path(const std::filesystem::path& p) { return debug_str(p.string()); }

std::string escape_controls(std::string_view s) {
    std::string valid = is_valid_utf8(s) ? std::string(s) : utf8_lossy(s);
    std::string out;
    out.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        const std::size_t start = i;
        const char32_t c = next_scalar(valid, i);
        switch (c) {
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        default:
            if (u_charType(UChar32(c)) == U_CONTROL_CHAR) out += fmt::format("\\u{{{:x}}}", std::uint32_t(c));
            else out.append(valid, start, i - start);
        }
    }
    return out;
}

std::string debug_str_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += debug_str(items[i]);
    }
    out += ']';
    return out;
}

std::string debug_opt_str(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_str(*v) + ")" : std::string("None");
}

} // namespace common
