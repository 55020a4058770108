#pragma once
// Desktop Entry files (.desktop): the Exec line's quoting and the escapes of string values.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// One argument of an Exec line, always in double quotes; inside them '"', '`', '$' and '\' get a
// backslash, and '%' is doubled.
std::string quote_exec_argument(std::string_view arg);
// A string value as it is written in the file: backslash, line ends and tabs escaped.
std::string escape_desktop_value(std::string_view value);
std::string unescape_desktop_value(std::string_view value);

// The program of an Exec value as written in the file (escapes undone, quotes removed); nullopt
// when the line names none.
std::optional<std::string> exec_program(std::string_view exec_value);

// The raw value of `key` in the [Desktop Entry] group.
std::optional<std::string> desktop_entry_value(std::string_view file_text, std::string_view key);

} // namespace corvane::platform
