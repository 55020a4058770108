#include "managers/usage/usage_dates.h"

#include <fmt/core.h>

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

} // namespace corvane
