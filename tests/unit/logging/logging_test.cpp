#include "logging/logging.h"

#include "common/files.h"
#include "support/paths.h"

#include "common/redact.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvane::logging {
namespace {
namespace fs = std::filesystem;
using common::log::Level;

constexpr Level kLevels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};

// The levels a filter lets through for a target, as "EWIDT" letters.
std::string passing(const ConsoleFilter& f, std::string_view target) {
    std::string out;
    for (Level l : kLevels)
        if (f.allows(l, target)) out += common::log::level_name(l)[0];
    return out;
}

TEST(ConsoleFilter, SpecificationsDecidePerTarget) {
    struct Case {
        const char* value;
        const char* app_target;   // corvane::managers::audio
        const char* other_target; // kestrune::onnx::parakeet
    };
    const Case cases[] = {
        {nullptr, "EWI", "EWI"},
        {"", "EWI", "EWI"},
        {"   ", "EWI", "EWI"},
        {"corvane=debug", "EWID", ""},
        {"warn,corvane::managers=trace", "EWIDT", "EW"},
        {"info,info=debug", "EWI", "EWI"},
        {"a/b/c", "EWI", "EWI"},
        {"/x", "E", "E"},
        {"debug,debug", "EWID", "EWID"},
        {"TRACE", "EWIDT", "EWIDT"},
        {"off", "", ""},
        {"corvane", "EWIDT", ""},
        {"corvane=", "EWIDT", ""},
        {"error,kestrune=WaRn", "E", "EW"},
        {"info,corvane=off", "", "EWI"},
        {" , ,warn, ", "EW", "EW"},
        {"corvane=bogus", "EWI", "EWI"},
        {"a=b=c", "EWI", "EWI"},
        {"warn/(", "EWI", "EWI"},
        {"warn/ab+", "EW", "EW"},
    };
    for (const auto& c : cases) {
        const auto setup = console_filter_from(c.value);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(passing(setup.filter, "corvane::managers::audio"), c.app_target);
        EXPECT_EQ(passing(setup.filter, "kestrune::onnx::parakeet"), c.other_target);
    }
}

TEST(ConsoleFilter, InvalidValuesWarnWithTheFirstError) {
    struct Case {
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"a/b/c", "invalid log filter 'a/b/c' (too many '/'s)"},
        {"x=loud,y=louder", "invalid log filter 'loud'"},
        {"a=b=c", "invalid log filter 'a=b=c'"},
    };
    for (const auto& c : cases) {
        const auto setup = console_filter_from(c.value);
        ASSERT_TRUE(setup.warning) << c.value;
        EXPECT_EQ(*setup.warning, fmt::format("Ignoring invalid CORVANE_LOG value '{}': {}. Falling back to "
                                              "info-level console logging",
                                              c.value, c.error));
    }
    const auto bad_regex = console_filter_from("info/(");
    ASSERT_TRUE(bad_regex.warning);
    EXPECT_NE(bad_regex.warning->find("invalid regex filter - "), std::string::npos) << *bad_regex.warning;
    EXPECT_FALSE(console_filter_from("warn,corvane=trace").warning);
    EXPECT_FALSE(console_filter_from(nullptr).warning);
}

TEST(ConsoleFilter, LongerNamesComeLaterAndRepeatsReplaceInPlace) {
    auto f = parse_filter_spec("corvane::managers=trace,warn,corvane=error,warn=info,corvane=debug");
    ASSERT_TRUE(f) << f.error();
    const std::vector<Directive> want = {
        {std::nullopt, 2}, {"warn", 3}, {"corvane", 4}, {"corvane::managers", 5}};
    EXPECT_EQ(f->directives(), want);
}

struct Switches {
    Switches(std::uint8_t file, bool debug, bool content) {
        FILE_LOG_LEVEL = file;
        DEBUG_MODE = debug;
        common::set_log_content(content);
    }
    ~Switches() {
        FILE_LOG_LEVEL = 3;
        DEBUG_MODE = false;
        common::set_log_content(false);
    }
};

TEST(FileAndPageTargets, FollowTheSwitches) {
    struct Case {
        std::uint8_t file_level;
        bool debug_mode;
        bool log_content;
        const char* app;    // corvane
        const char* native; // kestrune_native::logging
        const char* page_app;
    };
    const Case cases[] = {
        {3, false, false, "EWI", "EWI", ""},
        {0, true, true, "", "", ""},
        {1, false, false, "E", "E", ""},
        {5, false, false, "EWIDT", "EWI", ""},
        {5, false, true, "EWIDT", "EWIDT", ""},
        {4, true, false, "EWID", "EWI", "EWID"},
        {2, true, true, "EW", "EW", "EW"},
    };
    for (const auto& c : cases) {
        Switches s(c.file_level, c.debug_mode, c.log_content);
        SCOPED_TRACE(fmt::format("file {} debug {} content {}", c.file_level, c.debug_mode, c.log_content));
        std::string app, native, page;
        for (Level l : kLevels) {
            const char letter = common::log::level_name(l)[0];
            if (file_allows(l, "corvane")) app += letter;
            if (file_allows(l, "kestrune_native::logging")) native += letter;
            if (webview_allows(l, "corvane")) page += letter;
        }
        EXPECT_EQ(app, c.app);
        EXPECT_EQ(native, c.native);
        EXPECT_EQ(page, c.page_app);
    }
}

TEST(LogLine, DateTimeTargetLevelAndMessageInUtc) {
    using namespace std::chrono;
    const auto at = sys_days{year{2024} / 5 / 6} + hours{7} + minutes{8} + seconds{9} + milliseconds{999};
    EXPECT_EQ(format_line(at, Level::Warn, "corvane::shell", "it went [odd]"),
              "[2024-05-06][07:08:09][corvane::shell][WARN] it went [odd]");
    EXPECT_EQ(format_line(sys_days{year{1999} / 12 / 31}, Level::Trace, "t", ""), "[1999-12-31][00:00:00][t][TRACE] ");
}

TEST(LogFile, AppendsAcrossRunsAndStartsAnewBeforeTheLimit) {
    test_support::TempDir dir;
    const fs::path path = dir / "vemtra.log";
    ASSERT_TRUE(common::write_file_atomic(path, "earlier run\n"));
    {
        auto f = LogFile::open(path, 40);
        ASSERT_TRUE(f) << f.error();
        (*f)->write_line("0123456789"); // 12 + 11 = 23 bytes
        EXPECT_EQ(*common::read_file(path), "earlier run\n0123456789\n");
        (*f)->write_line("abcdefghijklmnop"); // 23 + 17 = 40: still fits
        (*f)->write_line("x");                // 42 would pass the limit: a new file
        EXPECT_EQ(*common::read_file(path), "x\n");
        (*f)->write_line(std::string(60, 'L')); // longer than the limit: a new file holding it whole
        EXPECT_EQ(*common::read_file(path), std::string(60, 'L') + "\n");
        (*f)->write_line("after");
        EXPECT_EQ(*common::read_file(path), "after\n");
    }
}

TEST(LogFile, TenBytesShortOfTheLimitAndATwentyByteLine) {
    test_support::TempDir dir;
    const fs::path path = dir / "vemtra.log";
    ASSERT_TRUE(common::write_file_atomic(path, std::string(kMaxLogFileBytes - 10, 'o')));
    auto f = LogFile::open(path);
    ASSERT_TRUE(f);
    (*f)->write_line(std::string(19, 'n'));
    EXPECT_EQ(*common::read_file(path), std::string(19, 'n') + "\n");
}

TEST(LogFile, AFolderThatCannotHoldTheFileIsAnError) {
    test_support::TempDir dir;
    EXPECT_FALSE(LogFile::open(dir / "missing" / "vemtra.log"));
}

// What may stand at the log's path instead of the log: the start neither waits on it nor writes
// through it. It goes aside, and the lines go into a new regular file.
TEST(LogFile, WhatIsNoRegularFileGoesAsideAndANewLogIsMade) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& log, const fs::path& elsewhere)> make;
    } cases[] = {
        {"FIFO", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        {"link to a file elsewhere", [](const fs::path& log, const fs::path& elsewhere) { fs::create_symlink(elsewhere, log); }},
        {"link to nowhere", [](const fs::path& log, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "gone", log); }},
        {"folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path log = dir / "logs" / "vemtra.log";
        const fs::path elsewhere = dir / "elsewhere.txt";
        fs::create_directories(log.parent_path());
        ASSERT_TRUE(common::write_file_atomic(elsewhere, "someone else's file\n"));
        c.make(log, elsewhere);
        // A start that waits on the FIFO is let go after a while, and fails the test.
        std::atomic<bool> opened{false}, released{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 500 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (opened) return;
            released = true;
            const int fd = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (fd >= 0) ::close(fd);
        });
        auto f = LogFile::open(log);
        opened = true;
        watchdog.join();
        EXPECT_FALSE(released) << "opening the log waited";
        ASSERT_TRUE(f) << f.error();
        (*f)->write_line("a line");
        EXPECT_EQ(fs::symlink_status(log).type(), fs::file_type::regular);
        EXPECT_EQ(*common::read_file(log), "a line\n");
        EXPECT_EQ(*common::read_file(elsewhere), "someone else's file\n");
        ASSERT_TRUE((*f)->notice());
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(log.parent_path()))
            if (e.path().filename().string().starts_with("vemtra.log.aside-")) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE((*f)->notice()->find(aside[0].string()), std::string::npos) << *(*f)->notice();
    }
}

} // namespace
} // namespace corvane::logging

namespace corvane::logging {
namespace {

std::string read_stream(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof(buf), f)) out.append(buf, n);
    return out;
}

TEST(LogTargets, EachTargetAppliesItsOwnFilter) {
    test_support::TempDir dir;
    std::FILE* console = std::tmpfile();
    ASSERT_TRUE(console);
    Switches s(5, false, false);
    ASSERT_TRUE(install_targets(*parse_filter_spec("warn,corvane::shell=debug"), console, dir / "vemtra.log"));
    common::log::debug("corvane::shell", "shown on both");
    common::log::debug("corvane::settings", "file only");
    common::log::trace("kestrune_native::logging", "native trace, dropped");
    common::log::error("kestrune::onnx", "everywhere");
    common::log::install(nullptr, nullptr);

    const std::string console_text = read_stream(console);
    std::fclose(console);
    const std::string file_text = *common::read_file(dir / "vemtra.log");
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1) {
            const auto line = text.substr(p, e - p);
            out.push_back(line.substr(line.find("][", 12) + 1)); // drop the date and time
        }
        return out;
    };
    EXPECT_EQ(lines(console_text), (std::vector<std::string>{"[corvane::shell][DEBUG] shown on both",
                                                             "[kestrune::onnx][ERROR] everywhere"}));
    EXPECT_EQ(lines(file_text), (std::vector<std::string>{"[corvane::shell][DEBUG] shown on both",
                                                          "[corvane::settings][DEBUG] file only",
                                                          "[kestrune::onnx][ERROR] everywhere"}));
}

} // namespace
} // namespace corvane::logging

#include "shell/window.h"
#include "support/headless_app.h"
#include "support/wait.h"

#include <thread>

namespace corvane::logging {
namespace {

struct InstalledTargets {
    explicit InstalledTargets(const fs::path& file) {
        console = std::tmpfile();
        EXPECT_TRUE(install_targets(ConsoleFilter::all_at(0), console, file));
    }
    ~InstalledTargets() {
        clear_webview_feed();
        common::log::install(nullptr, nullptr);
        std::fclose(console);
    }
    std::FILE* console = nullptr;
};

TEST(LiveLogFeed, RecordsOfOneTurnGoInOneHandOverAndTheHandOverLogsNothingBack) {
    test_support::TempDir dir;
    InstalledTargets targets(dir / "vemtra.log");
    Switches s(4, true, false);
    std::vector<std::function<void()>> loop; // the main loop's queue, run by hand
    std::vector<std::vector<common::ojson>> batches;
    set_webview_feed([&](std::function<void()> task) { loop.push_back(std::move(task)); },
                     [&](std::vector<std::string> payloads) {
                         std::vector<common::ojson> batch;
                         for (const auto& p : payloads) batch.push_back(common::ojson::parse(p));
                         batches.push_back(std::move(batch));
                         common::log::error("corvane::shell", "logged while handing over");
                     });
    std::thread other([] { common::log::warn("corvane::audio", "from another thread"); });
    other.join();
    common::log::debug("corvane::shell", "a debug record");
    common::log::trace("corvane::shell", "below the level");
    common::log::error("kestrune::onnx", "an error");
    ASSERT_EQ(loop.size(), 1u) << "one task for the turn";
    loop.front()();
    loop.clear();
    ASSERT_EQ(batches.size(), 1u);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& p : batches[0]) {
        const std::string line = p["message"].get<std::string>();
        got.emplace_back(p["level"].get<int>(), line.substr(line.find("][", 12) + 1));
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{4, "[corvane::audio][WARN] from another thread"},
                                                             {2, "[corvane::shell][DEBUG] a debug record"},
                                                             {5, "[kestrune::onnx][ERROR] an error"}}));
    EXPECT_TRUE(loop.empty()) << "the record made while handing over was not fed back";
    EXPECT_NE(common::read_file(dir / "vemtra.log")->find("logged while handing over"), std::string::npos)
        << "it still reached the file";

    common::log::info("corvane::shell", "next turn");
    ASSERT_EQ(loop.size(), 1u);
    loop.front()();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].size(), 1u);
}

TEST(LiveLogFeed, WithAPaceAFloodReachesThePageOncePerIntervalAndALoneRecordAtOnce) {
    test_support::TempDir dir;
    InstalledTargets targets(dir / "vemtra.log");
    Switches s(3, true, false);
    auto clock = std::make_shared<common::FakeClock>();
    std::vector<std::function<void()>> loop;                                     // posted at once
    std::vector<std::pair<common::Clock::Duration, std::function<void()>>> later; // posted after a wait
    std::vector<std::size_t> batches;
    set_webview_feed([&](std::function<void()> task) { loop.push_back(std::move(task)); },
                     [&](std::vector<std::string> payloads) { batches.push_back(payloads.size()); },
                     {std::chrono::milliseconds(250), clock,
                      [&](common::Clock::Duration wait, std::function<void()> task) { later.emplace_back(wait, std::move(task)); }});
    common::log::info("corvane::shell", "a lone record");
    ASSERT_EQ(loop.size(), 1u) << "after a quiet time the record goes with the next turn";
    loop.front()();
    loop.clear();
    clock->advance(std::chrono::milliseconds(100));
    for (int i = 0; i < 300; ++i) common::log::info("corvane::shell", "flood {}", i);
    EXPECT_TRUE(loop.empty());
    ASSERT_EQ(later.size(), 1u) << "one task for the whole flood";
    EXPECT_EQ(later.front().first, std::chrono::milliseconds(150)) << "the rest of the interval";
    clock->advance(std::chrono::milliseconds(150));
    later.front().second();
    later.clear();
    EXPECT_EQ(batches, (std::vector<std::size_t>{1, 300}));
    clock->advance(std::chrono::milliseconds(400));
    common::log::info("corvane::shell", "after a pause");
    EXPECT_EQ(loop.size(), 1u);
    EXPECT_TRUE(later.empty());
}

TEST(LiveLogFeed, ABusyLoopKeepsTheNewestRecordsOnly) {
    test_support::TempDir dir;
    InstalledTargets targets(dir / "vemtra.log");
    Switches s(3, true, false);
    std::vector<std::function<void()>> loop;
    std::vector<std::string> delivered;
    set_webview_feed([&](std::function<void()> task) { loop.push_back(std::move(task)); },
                     [&](std::vector<std::string> payloads) { delivered = std::move(payloads); });
    for (std::size_t i = 0; i < kPageLogCapacity + 5; ++i) common::log::info("corvane::shell", "record {}", i);
    ASSERT_EQ(loop.size(), 1u);
    loop.front()();
    ASSERT_EQ(delivered.size(), kPageLogCapacity);
    EXPECT_NE(delivered.front().find("] record 5\""), std::string::npos) << delivered.front();
    EXPECT_NE(delivered.back().find(fmt::format("] record {}\"", kPageLogCapacity + 4)), std::string::npos);
}

TEST(LiveLogFeed, RecordsReachTheMainWindowOnlyAndOnlyInDebugMode) {
    test_support::TempDir dir;
    InstalledTargets targets(dir / "vemtra.log");
    Switches s(3, false, false);
    test_support::HeadlessApp shell([](shell::AppBuilder& b) {
        b.setup([](shell::App& app) -> common::Status {
            for (const char* label : {"main", "recording_overlay"}) {
                shell::WindowConfig c;
                c.label = label;
                if (auto w = app.create_window(c); !w) return common::err(w.error());
            }
            return {};
        });
    });
    send_page_records_to(shell.app());
    common::log::info("corvane::shell", "not in debug mode");
    DEBUG_MODE = true;
    std::thread([] { common::log::info("corvane::shell", "first"); }).join();
    common::log::warn("corvane::shell", "second");
    // The second may wait for the page's pace.
    EXPECT_TRUE(test_support::wait_until([&] {
        shell.settle();
        return shell.driver().events("main").size() >= 2;
    }));
    std::vector<std::string> main_events;
    for (const auto& e : shell.driver().events("main")) {
        ASSERT_EQ(e.event, "log://log");
        main_events.push_back(fmt::format("{} {}", e.payload["level"].get<int>(),
                                          e.payload["message"].get<std::string>().substr(22)));
    }
    EXPECT_EQ(main_events, (std::vector<std::string>{"3 [corvane::shell][INFO] first",
                                                     "4 [corvane::shell][WARN] second"}));
    EXPECT_TRUE(shell.driver().events("recording_overlay").empty());
}

} // namespace
} // namespace corvane::logging
