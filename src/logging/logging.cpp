#include "logging/logging.h"

#include "shell/app_clock.h"
#include "brand/brand.h"
#include "common/files.h"
#include "common/redact.h"
#include "common/unicode.h"
#include "platform/portable.h"
#include "shell/app.h"
#include "shell/event_batch.h"
#include "shell/plugin.h"

#include <fmt/core.h>

#include <cctype>
#include <ctime>
#include <regex>

namespace corvane::logging {

std::atomic<std::uint8_t> FILE_LOG_LEVEL{3};

std::uint8_t file_log_level_for(LogLevel level) {
    switch (level) {
    case LogLevel::Trace: return 5;
    case LogLevel::Debug: return 4;
    case LogLevel::Info: return 3;
    case LogLevel::Warn: return 2;
    case LogLevel::Error: return 1;
    }
    return 3;
}
std::atomic<bool> DEBUG_MODE{false};

namespace {
namespace fs = std::filesystem;

std::optional<LevelLimit> parse_level_name(std::string_view s) {
    std::string lower;
    for (char c : s) lower += char(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 6> kNames{"off", "error", "warn", "info", "debug", "trace"};
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (lower == kNames[i]) return LevelLimit(i);
    return std::nullopt;
}

using common::trim_ws;

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Adds a directive, replacing the level of an earlier one with the same name in its place.
void insert_directive(std::vector<Directive>& list, Directive d) {
    for (auto& existing : list) {
        if (existing.name == d.name) {
            existing.limit = d.limit;
            return;
        }
    }
    list.push_back(std::move(d));
}

struct Targets {
    ConsoleFilter console;
    std::FILE* console_stream = stderr;
    std::unique_ptr<LogFile> file;
};

std::atomic<std::shared_ptr<Targets>> g_targets;
std::mutex g_feed_mu;
std::shared_ptr<shell::EventBatch> g_feed; // guarded by g_feed_mu
// Set while records are handed to the page, so that what that step logs never feeds back.
thread_local bool t_in_webview_emit = false;

// The page's level numbers: 1 trace ... 5 error.
int page_level(common::log::Level level) { return 6 - static_cast<int>(level); }

bool installed_enabled(common::log::Level level, std::string_view target) {
    auto t = g_targets.load(std::memory_order_acquire);
    if (!t) return level <= common::log::Level::Info;
    return t->console.allows(level, target) || file_allows(level, target) || webview_allows(level, target);
}

void installed_sink(common::log::Level level, std::string_view target, std::string_view message) {
    auto t = g_targets.load(std::memory_order_acquire);
    if (!t) return;
    const std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
    if (t->console.allows(level, target) && t->console_stream) {
        static std::mutex console_mu;
        std::lock_guard lock(console_mu);
        std::fwrite(line.data(), 1, line.size(), t->console_stream);
        std::fputc('\n', t->console_stream);
        std::fflush(t->console_stream);
    }
    if (t->file && file_allows(level, target)) t->file->write_line(line);
    if (!t_in_webview_emit && webview_allows(level, target)) {
        std::shared_ptr<shell::EventBatch> feed;
        {
            std::lock_guard lock(g_feed_mu);
            feed = g_feed;
        }
        if (feed) {
            t_in_webview_emit = true;
            common::ojson payload = common::ojson::object();
            payload["level"] = page_level(level);
            payload["message"] = line;
            feed->push(common::dump_compact(payload));
            t_in_webview_emit = false;
        }
    }
}

class LoggingPlugin final : public shell::Plugin {
public:
    LoggingPlugin(ConsoleFilterSetup console, bool headless) : console_(std::move(console)), headless_(headless) {}
    std::string_view name() const override { return "log"; }
    common::Status initialize(shell::App& app) override {
        const fs::path dir = log_dir();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return common::err(fmt::format("failed to create the log folder {}: {}", dir.string(), ec.message()));
        if (auto st = install_targets(console_.filter, headless_ ? stderr : stdout, dir / log_file_name()); !st)
            return st;
        send_page_records_to(app);
        if (console_.warning) common::log::warn(kLogTarget, "{}", *console_.warning);
        return {};
    }
    void shutdown(shell::App&) override { clear_webview_feed(); }

private:
    ConsoleFilterSetup console_;
    bool headless_;
};

} // namespace

// ---- console filter ----------------------------------------------------------------------------

ConsoleFilter::ConsoleFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {
    std::stable_sort(directives_.begin(), directives_.end(), [](const Directive& a, const Directive& b) {
        return (a.name ? a.name->size() : 0) < (b.name ? b.name->size() : 0);
    });
}

ConsoleFilter ConsoleFilter::all_at(LevelLimit limit) { return ConsoleFilter({Directive{std::nullopt, limit}}); }

bool ConsoleFilter::allows(common::log::Level level, std::string_view target) const {
    for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
        if (!it->name || target.starts_with(*it->name)) return static_cast<int>(level) <= it->limit;
    }
    return false;
}

common::Result<ConsoleFilter> parse_filter_spec(std::string_view filter_text) {
    std::optional<std::string> first_error;
    auto note = [&](std::string e) {
        if (!first_error) first_error = std::move(e);
    };
    const std::vector<std::string_view> parts = split(filter_text, '/');
    if (parts.size() > 2) return common::err(fmt::format("invalid log filter '{}' (too many '/'s)", filter_text));
    std::vector<Directive> list;
    const std::string_view mods = parts[0];
    for (const std::string_view piece_raw : split(mods, ',')) {
        const std::string_view piece = trim_ws(piece_raw);
        if (piece.empty()) continue;
        const std::vector<std::string_view> eq = split(piece, '=');
        if (eq.size() == 1) {
            if (auto level = parse_level_name(eq[0]))
                insert_directive(list, Directive{std::nullopt, *level});
            else
                insert_directive(list, Directive{std::string(eq[0]), 5});
        } else if (eq.size() == 2) {
            const std::string_view value = trim_ws(eq[1]);
            if (value.empty()) {
                insert_directive(list, Directive{std::string(eq[0]), 5});
            } else if (auto level = parse_level_name(value)) {
                insert_directive(list, Directive{std::string(eq[0]), *level});
            } else {
                note(fmt::format("invalid log filter '{}'", value));
            }
        } else {
            note(fmt::format("invalid log filter '{}'", piece));
        }
    }
    if (parts.size() == 2) {
        try {
            std::regex re{std::string(parts[1])};
        } catch (const std::regex_error& e) {
            note(fmt::format("invalid regex filter - {}", e.what()));
        }
    }
    if (first_error) return common::err(*first_error);
    if (list.empty()) return ConsoleFilter::all_at(1);
    return ConsoleFilter(std::move(list));
}

ConsoleFilterSetup console_filter_from(const char* value) {
    if (!value) return {ConsoleFilter::all_at(3), std::nullopt};
    const std::string_view v(value);
    if (!common::is_valid_utf8(v) || common::trim_ws(v).empty()) return {ConsoleFilter::all_at(3), std::nullopt};
    auto parsed = parse_filter_spec(v);
    if (parsed) return {std::move(*parsed), std::nullopt};
    return {ConsoleFilter::all_at(3),
            fmt::format("Ignoring invalid {} value '{}': {}. Falling back to info-level console logging",
                        kLogFilterVariable, v, parsed.error())};
}

// ---- file and page decisions -------------------------------------------------------------------

bool file_allows(common::log::Level level, std::string_view target) {
    const auto limit = FILE_LOG_LEVEL.load(std::memory_order_relaxed);
    if (limit == 0 || static_cast<int>(level) > limit) return false;
    if (target.starts_with(common::log::kNativeLibraryTarget) && level >= common::log::Level::Debug)
        return common::log_content();
    return true;
}

bool webview_allows(common::log::Level level, std::string_view target) {
    return DEBUG_MODE.load(std::memory_order_relaxed) && file_allows(level, target);
}

std::string format_line(std::chrono::system_clock::time_point at, common::log::Level level, std::string_view target,
                        std::string_view message) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, common::log::level_name(level), message);
}

// ---- log file ----------------------------------------------------------------------------------

namespace {

struct OpenedLog {
    std::FILE* file = nullptr;
    std::uint64_t size = 0;
    std::optional<std::string> notice; // what was moved aside
};

common::Result<OpenedLog> stream_of(common::RegularFile file, const fs::path& path, std::optional<std::string> notice) {
    std::FILE* f = ::fdopen(file.fd(), "ab");
    if (!f) return common::err(fmt::format("failed to open the log file {}: {}", path.string(), std::strerror(errno)));
    (void)file.release();
    return OpenedLog{f, file.size(), std::move(notice)};
}

// Opens the log for appending; what stands at its path and is no regular file goes aside first.
common::Result<OpenedLog> open_log(const fs::path& path) {
    auto file = common::open_regular_file_for_append(path);
    if (file) return stream_of(std::move(*file), path, std::nullopt);
    using common::FileReadFailure;
    const auto kind = file.error().kind;
    if (kind != FileReadFailure::SymbolicLink && kind != FileReadFailure::NotRegular)
        return common::err(fmt::format("failed to open the log file: {}", file.error().text));
    const fs::path aside = common::free_aside_path(path, ".aside", std::chrono::system_clock::now());
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec)
        return common::err(fmt::format("failed to open the log file: {}, and it cannot be moved aside: {}", file.error().text,
                                       ec.message()));
    auto fresh = common::open_regular_file_for_append(path);
    if (!fresh) return common::err(fmt::format("failed to open the log file: {}", fresh.error().text));
    return stream_of(std::move(*fresh), path,
                     fmt::format("The log file {} {}; it was moved to {} and a new log file was started", path.string(),
                                 kind == FileReadFailure::SymbolicLink ? "was a symbolic link" : "was not a regular file",
                                 aside.string()));
}

} // namespace

common::Result<std::unique_ptr<LogFile>> LogFile::open(fs::path path, std::uint64_t limit) {
    auto opened = open_log(path);
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<LogFile>(new LogFile(std::move(path), opened->file, opened->size, limit, std::move(opened->notice)));
}

LogFile::LogFile(fs::path path, std::FILE* f, std::uint64_t size, std::uint64_t limit, std::optional<std::string> notice)
    : path_(std::move(path)), file_(f), size_(size), limit_(limit), notice_(std::move(notice)) {}

LogFile::~LogFile() {
    if (file_) std::fclose(file_);
}

void LogFile::write_line(std::string_view line) {
    std::lock_guard lock(mu_);
    const std::uint64_t n = line.size() + 1;
    if (size_ > 0 && size_ + n > limit_) {
        if (file_) std::fclose(file_);
        std::error_code ec;
        fs::remove(path_, ec);
        auto fresh = open_log(path_);
        file_ = fresh ? fresh->file : nullptr;
        size_ = 0;
    }
    if (!file_) return;
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fputc('\n', file_) != EOF) size_ += n;
    std::fflush(file_);
}

// ---- installation ------------------------------------------------------------------------------

fs::path log_dir() {
    if (auto portable = portable_data_dir()) return *portable / "logs";
    auto data = resolve_app_data_dir();
    return (data ? *data : fs::path(brand().identifier)) / "logs";
}

std::string log_file_name() { return brand().binary_name + ".log"; }

std::optional<fs::path> current_log_file() {
    auto t = g_targets.load(std::memory_order_acquire);
    if (!t || !t->file) return std::nullopt;
    return t->file->path();
}

common::Status install_targets(ConsoleFilter console, std::FILE* console_stream, fs::path file) {
    auto t = std::make_shared<Targets>();
    t->console = std::move(console);
    t->console_stream = console_stream;
    auto f = LogFile::open(std::move(file));
    if (!f) return common::err(f.error());
    const std::optional<std::string> notice = (*f)->notice();
    t->file = std::move(*f);
    g_targets.store(std::move(t), std::memory_order_release);
    common::log::install(&installed_enabled, &installed_sink);
    if (notice) common::log::warn(kLogTarget, "{}", *notice);
    return {};
}

void set_webview_feed(std::function<void(std::function<void()>)> post,
                      std::function<void(std::vector<std::string>)> deliver, shell::EventBatch::Pace pace) {
    auto feed = shell::EventBatch::create(std::move(post),
                                          [deliver = std::move(deliver)](const std::vector<std::string>& payloads) {
                                              t_in_webview_emit = true;
                                              deliver(payloads);
                                              t_in_webview_emit = false;
                                          },
                                          kPageLogCapacity, std::move(pace));
    std::lock_guard lock(g_feed_mu);
    g_feed = std::move(feed);
}

void send_page_records_to(shell::App& app, std::chrono::milliseconds interval) {
    std::weak_ptr<shell::App> weak = app.weak_from_this();
    shell::EventBatch::Pace pace;
    if (interval > std::chrono::milliseconds::zero())
        pace = {interval, app_clock(app), [weak](common::Clock::Duration wait, std::function<void()> task) {
                    auto a = weak.lock();
                    if (!a) return;
                    run_after(*a, std::chrono::ceil<std::chrono::milliseconds>(wait),
                              [task = std::move(task)](shell::App& app) { app.post(task); });
                }};
    set_webview_feed(
        [weak](std::function<void()> task) {
            if (auto a = weak.lock()) a->post(std::move(task));
        },
        [weak](std::vector<std::string> payloads) {
            if (auto a = weak.lock()) a->emit_all_to(kPageLogWindow, kPageLogEvent, std::move(payloads));
        },
        std::move(pace));
}

void clear_webview_feed() {
    std::lock_guard lock(g_feed_mu);
    g_feed.reset();
}

std::unique_ptr<shell::Plugin> logging_plugin(ConsoleFilterSetup console, bool headless) {
    return std::make_unique<LoggingPlugin>(std::move(console), headless);
}

} // namespace corvane::logging
