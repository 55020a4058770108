#include "managers/usage/usage_dates.h"

#include <fmt/core.h>

#include <charconv>
#include <ctime>

namespace corvane {

LocalDateTime LocalDateTime::at(std::chrono::system_clock::time_point instant) {
    const std::time_t t = std::chrono::system_clock::to_time_t(instant);
    std::tm tm{};
    LocalDateTime out{instant, std::chrono::seconds(0)};
    if (::localtime_r(&t, &tm)) out.utc_offset = std::chrono::seconds(tm.tm_gmtoff);
    return out;
}

std::int64_t LocalDateTime::unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
}

LocalDate local_date(const LocalDateTime& when) {
    return std::chrono::floor<std::chrono::days>(when.instant + when.utc_offset);
}

LocalDate local_today(const common::Clock& clock) { return local_date(LocalDateTime::now(clock)); }

std::string format_date(LocalDate date) {
    const std::chrono::year_month_day ymd{date};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::optional<LocalDate> parse_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        int v = 0;
        const char* end = text.data() + at + len;
        auto [p, ec] = std::from_chars(text.data() + at, end, v);
        if (ec != std::errc() || p != end) return std::nullopt;
        return v;
    };
    const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
    if (!y || !m || !d) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(unsigned(*m)), std::chrono::day(unsigned(*d))};
    if (!ymd.ok()) return std::nullopt;
    return LocalDate(ymd);
}

} // namespace corvane
