#pragma once
// Log records: a level and a target equal to the module path of the source file, for example
// "corvane_app_lib::settings". Each source file declares its target once:
//   static constexpr std::string_view kLogTarget = "corvane_app_lib::settings";
// and logs with common::log::info(kLogTarget, "loaded {} entries", n).
// Until the application installs its sink (console + files with the target filter), records at info
// level and above go to standard error.
#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace common::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level); // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

using EnabledFn = bool (*)(Level, std::string_view target);
using SinkFn = void (*)(Level, std::string_view target, std::string_view message);

// Installs the filter and sink used by every later record (process-wide; not thread-safe against
// concurrent installs, install once at start-up).
void install(EnabledFn enabled, SinkFn sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void record(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Error, t, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Warn, t, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Info, t, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Debug, t, f, std::forward<A>(a)...); }
template <class... A>
void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Trace, t, f, std::forward<A>(a)...); }

} // namespace common::log
