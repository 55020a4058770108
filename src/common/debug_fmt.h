#pragma once
// Texts in the form Rust's debug formatting gives them: durations as "{:?}" and "{:.2?}" print them
// ("1.5s", "12.345ms", "150µs", "1.50s"), quoted and escaped strings and paths, lists and optionals.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// precision < 0: as many digits as needed (trailing zeros dropped); otherwise exactly that many,
// rounded half up.
std::string debug_duration(std::chrono::nanoseconds d, int precision = -1);
std::string debug_str(std::string_view s); // "\"a\\\"b\\n\"" with Rust's escapes
std::string debug_path(const std::filesystem::path& p);
std::string debug_str_list(const std::vector<std::string>& items); // ["a", "b"]
std::string debug_opt_str(const std::optional<std::string>& v);    // Some("a") / None

// Outside text made safe to print on a terminal: invalid UTF-8 replaced and control characters
// (C0, DEL, C1) escaped as Rust's escape_debug writes them ("\n", "\t", "\u{1b}"); the rest as is.
std::string escape_controls(std::string_view s);

} // namespace common
