#pragma once
// RFC 3339 date-times ("2024-02-29T10:00:00.5+01:00"): a real calendar date, "T", "t" or one space,
// a time with seconds (60 allowed for a leap second), an optional fraction, and "Z"/"z" or a
// numeric offset with a colon (U+2212 accepted as the minus sign).
#include <string_view>

namespace common {

bool is_rfc3339_date_time(std::string_view text);

} // namespace common
