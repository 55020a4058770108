#include "common/rfc3339.h"

namespace common {

namespace {

// Reads exactly n digits at s[i] and advances i.
bool digits(std::string_view s, std::size_t& i, int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k, ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool expect(std::string_view s, std::size_t& i, char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool read_offset(std::string_view s, std::size_t& i) {
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
        return true;
    }
    if (s.substr(i).starts_with("\u2212")) i += 3;
    else if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    else return false;
    int hh = 0, mm = 0;
    return digits(s, i, 2, hh) && expect(s, i, ':') && digits(s, i, 2, mm) && hh < 24 && mm < 60;
}

} // namespace

bool is_rfc3339_date_time(std::string_view s) {
    std::size_t i = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(s, i, 4, year) || !expect(s, i, '-') || !digits(s, i, 2, month) || !expect(s, i, '-') ||
        !digits(s, i, 2, day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (i >= s.size() || (s[i] != 'T' && s[i] != 't' && s[i] != ' ')) return false;
    ++i;
    if (!digits(s, i, 2, hour) || !expect(s, i, ':') || !digits(s, i, 2, minute) || !expect(s, i, ':') ||
        !digits(s, i, 2, second))
        return false;
    if (hour > 23 || minute > 59 || second > 60) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return false;
    }
    return read_offset(s, i) && i == s.size();
}

} // namespace common
