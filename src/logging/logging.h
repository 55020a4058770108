#pragma once
// Where log records go: the console (filtered by the log-filter environment variable), the log file
// (filtered by FILE_LOG_LEVEL) and, in debug mode, the main window's page (event "log://log" with
// {level: 1 trace ... 5 error, message: the formatted line}, gathered into one hand-over per turn
// of the main loop).
#include "common/log.h"
#include "common/result.h"
#include "settings/settings.h"
#include "shell/event_batch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {
class App;
class Plugin;
} // namespace corvane::shell

namespace corvane::logging {

// Process-wide switches, read on every record without a lock.
// FILE_LOG_LEVEL: 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace.
// Whether user content may be logged is the one switch of common/redact.h (common::log_content()).
extern std::atomic<std::uint8_t> FILE_LOG_LEVEL;
// The file level of a log_level setting: trace 5 ... error 1.
std::uint8_t file_log_level_for(LogLevel level);
extern std::atomic<bool> DEBUG_MODE;

// The environment variable that holds the console filter.
inline constexpr const char* kLogFilterVariable = "CORVANE_LOG";
// Largest size of the log file in bytes.
inline constexpr std::uint64_t kMaxLogFileBytes = 500000;

// A level limit: 0 off, 1 error ... 5 trace.
using LevelLimit = std::uint8_t;

struct Directive {
    std::optional<std::string> name; // none: every target
    LevelLimit limit = 0;
    bool operator==(const Directive&) const = default;
};

// The console filter: directives ordered by name length, shortest first.
class ConsoleFilter {
public:
    ConsoleFilter() = default;
    explicit ConsoleFilter(std::vector<Directive> directives);
    static ConsoleFilter all_at(LevelLimit limit);
    bool allows(common::log::Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

// Parses a filter text ("warn,corvane::managers=trace/regex"); the error is the
// first problem found.
common::Result<ConsoleFilter> parse_filter_spec(std::string_view filter_text);

struct ConsoleFilterSetup {
    ConsoleFilter filter;
    std::optional<std::string> warning; // logged once the log targets exist
};
// The filter from the variable's value (nullptr when unset): info for every target when unset or
// blank; info plus a warning when the value does not parse.
ConsoleFilterSetup console_filter_from(const char* value);

// The file and page decisions, from the switches.
bool file_allows(common::log::Level level, std::string_view target);
bool webview_allows(common::log::Level level, std::string_view target);

// "[2024-05-06][07:08:09][target][INFO] message" (UTC), without the line end.
std::string format_line(std::chrono::system_clock::time_point at, common::log::Level level,
                        std::string_view target, std::string_view message);

// The log file: appended to; a write that would take a non-empty file past the limit starts a new,
// empty file first. It is opened like every file of the data folder: only a regular file, never
// through a link, never waiting on a FIFO. Whatever else stands at its path (a link, a FIFO, a
// folder) is moved aside ("vemtra.log.aside-<UTC time>") and a new file is made.
class LogFile {
public:
    static common::Result<std::unique_ptr<LogFile>> open(std::filesystem::path path,
                                                         std::uint64_t limit = kMaxLogFileBytes);
    ~LogFile();
    void write_line(std::string_view line); // adds the line end
    const std::filesystem::path& path() const { return path_; }
    // What was moved aside when the file was opened, for a warning once the targets exist.
    const std::optional<std::string>& notice() const { return notice_; }

private:
    LogFile(std::filesystem::path path, std::FILE* f, std::uint64_t size, std::uint64_t limit,
            std::optional<std::string> notice);
    std::mutex mu_;
    std::filesystem::path path_;
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t limit_;
    std::optional<std::string> notice_;
};

// The log folder: "logs" in the portable data folder, else in the application data folder.
std::filesystem::path log_dir();
// The log file's name: the brand's binary name and ".log".
std::string log_file_name();
// The file records go to; none before the targets are installed.
std::optional<std::filesystem::path> current_log_file();

// The logging plugin ("log"): creates the log folder, opens the file and installs the targets.
// Records go to standard error instead of standard output when `headless`.
std::unique_ptr<shell::Plugin> logging_plugin(ConsoleFilterSetup console, bool headless);

// Installs the three targets directly (the plugin does this while the application is built).
common::Status install_targets(ConsoleFilter console, std::FILE* console_stream, std::filesystem::path file);
// Page records: the window and the event name, and how many may wait for the main loop (the
// oldest go first; the page keeps no more lines than this either).
inline constexpr std::string_view kPageLogWindow = "main";
inline constexpr std::string_view kPageLogEvent = "log://log";
inline constexpr std::size_t kPageLogCapacity = 1000;
// The page draws its log view at this pace; records reach it at most as often, gathered.
inline constexpr std::chrono::milliseconds kPageLogInterval{250};

// Where page records go once the application exists: `post` queues a task for the main loop, and
// that task calls `deliver` with every payload gathered since the last one; with a pace, at most
// one such task per its interval. Records made while `deliver` runs reach the console and the file
// only.
void set_webview_feed(std::function<void(std::function<void()>)> post,
                      std::function<void(std::vector<std::string>)> deliver, shell::EventBatch::Pace pace = {});
// The application's main loop and its main window, at most once per `interval` (zero: every turn
// of the loop); the logging plugin sets this up.
void send_page_records_to(shell::App& app, std::chrono::milliseconds interval = kPageLogInterval);
// Page records go nowhere from now on.
void clear_webview_feed();

} // namespace corvane::logging
