#pragma once
// Local calendar dates of the usage counts. A moment is kept as its UTC instant together with the
// local UTC offset in effect at that instant, so the day a record counts for never depends on when
// or where it is handled. Dates are written "%Y-%m-%d", which sorts like the dates themselves.
#include "common/clock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct LocalDateTime {
    std::chrono::system_clock::time_point instant;
    std::chrono::seconds utc_offset{0};

    // The moment in the machine's local time zone (its offset from localtime_r).
    static LocalDateTime at(std::chrono::system_clock::time_point instant);
    static LocalDateTime now(const common::Clock& clock) { return at(clock.system_now()); }

    // Whole Unix seconds of the instant (the fraction dropped).
    std::int64_t unix_seconds() const;
};

using LocalDate = std::chrono::sys_days;

// The calendar date of the instant shifted by its offset.
LocalDate local_date(const LocalDateTime& when);
// Today: the local date of the clock's current reading.
LocalDate local_today(const common::Clock& clock);
// "2025-03-09".
std::string format_date(LocalDate date);
// The date of a stored "2025-03-09"; none for any other text.
std::optional<LocalDate> parse_date(std::string_view text);

} // namespace corvane
