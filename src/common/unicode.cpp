#include "common/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace common {

char32_t next_scalar(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t idx = int32_t(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, int32_t(s.size()), c);
    i = std::size_t(idx);
    return c < 0 ? U'\uFFFD' : char32_t(c);
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, UChar32(c), err);
    if (err) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buf, std::size_t(n));
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_LOWERCASE); }
bool is_numeric(char32_t c) {
    const auto t = u_charType(UChar32(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0; }
bool is_invisible(char32_t c) {
    return u_charType(UChar32(c)) == U_FORMAT_CHAR || u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::size_t count_words(std::string_view s) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        const bool space = is_white_space(next_scalar(s, i));
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(next_scalar(s, i));
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string_view trim_ws_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        char32_t c = next_scalar(s, j);
        if (!is_white_space(c)) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_ws_end(std::string_view s) {
    int32_t end = int32_t(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (end > 0) {
        int32_t k = end;
        UChar32 c;
        U8_PREV(p, 0, k, c);
        if (c < 0 || !is_white_space(char32_t(c))) break;
        end = k;
    }
    return s.substr(0, std::size_t(end));
}

std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

namespace {

struct CaseMapDeleter {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* root_case_map() {
    thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
        UErrorCode ec = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &ec));
    }();
    return map.get();
}

template <class F>
std::string map_case(std::string_view s, F fn) {
    if (s.empty()) return {};
    // Fast path for ASCII.
    std::string out(s.size() * 3 + 8, '\0');
    UErrorCode ec = U_ZERO_ERROR;
    int32_t n = fn(root_case_map(), out.data(), int32_t(out.size()), s.data(), int32_t(s.size()), &ec);
    if (ec == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(std::size_t(n), '\0');
        ec = U_ZERO_ERROR;
        n = fn(root_case_map(), out.data(), int32_t(out.size()), s.data(), int32_t(s.size()), &ec);
    }
    if (U_FAILURE(ec)) return std::string(s);
    out.resize(std::size_t(n));
    return out;
}

} // namespace

std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    std::string valid = is_valid_utf8(s) ? std::string(s) : utf8_lossy(s);
    return map_case(valid, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view s) {
    std::string valid = is_valid_utf8(s) ? std::string(s) : utf8_lossy(s);
    return map_case(valid, ucasemap_utf8ToUpper);
}

std::string char_to_upper(char32_t c) {
    std::string one;
    append_utf8(one, c);
    return to_upper(one);
}

std::string char_to_lower(char32_t c) {
    std::string one;
    append_utf8(one, c);
    return to_lower(one);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t taken = 0; i < s.size() && taken < n; ++taken) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t i = 0, len = int32_t(bytes.size());
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    // ICU's U8_NEXT consumes exactly one maximal subpart of an ill-formed sequence, which is the
    // replacement rule of the WHATWG and Unicode recommendations.
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t i = 0, len = int32_t(bytes.size());
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(std::size_t(start), std::size_t(i - start)));
    }
    return out;
}

} // namespace common
