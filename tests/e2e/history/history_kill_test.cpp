// A process that saves history entries is killed with SIGKILL at random moments: the store stays
// whole, starts again, and keeps every entry the process had reported as saved.
#include "managers/history/history_manager.h"
#include "support/child_process.h"
#include "support/paths.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

constexpr const char* kChildDataDir = "VEMTRA_HISTORY_KILL_DATA";
constexpr const char* kChildRound = "VEMTRA_HISTORY_KILL_ROUND";

// Texts of different lengths, so rows spread over several pages of the file.
std::string entry_text(int round, int n) {
    return fmt::format("round {} entry {} {}", round, n, std::string(static_cast<std::size_t>((n * 37) % 900), 'x'));
}

corvane::HistoryEnv child_env(const fs::path& data) {
    corvane::HistoryEnv env;
    env.data_dir = data;
    env.settings = [] {
        auto s = corvane::default_app_settings();
        s.recording_retention_period = corvane::RecordingRetentionPeriod::Never;
        return s;
    };
    return env;
}

// The child: saves entries until it is killed, reporting "id round n" after each save returned.
[[noreturn]] void run_child(const char* data, int round) {
    auto manager = corvane::HistoryManager::create(child_env(data));
    if (!manager) {
        std::fprintf(stderr, "start-up failed: %s\n", manager.error().c_str());
        std::_Exit(2);
    }
    for (int n = 0;; ++n) {
        auto saved = (*manager)->save_entry(fmt::format("corvane-{}.wav", n), entry_text(round, n), n % 2 == 0,
                                            std::nullopt, std::nullopt);
        if (!saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
            std::_Exit(3);
        }
        const std::string line = fmt::format("{} {} {}\n", saved->id, round, n);
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
    }
}

// The test program is its own child: started with the data folder in its environment it saves
// entries instead of running the tests.
const bool kIsChild = [] {
    if (const char* data = std::getenv(kChildDataDir)) run_child(data, std::atoi(std::getenv(kChildRound)));
    return false;
}();

std::map<std::int64_t, std::string> reported(const std::string& out) {
    std::map<std::int64_t, std::string> ids;
    std::istringstream lines(out);
    std::int64_t id;
    int round, n;
    while (lines >> id >> round >> n) ids[id] = entry_text(round, n);
    return ids;
}

TEST(HistoryKill, EveryReportedEntrySurvivesSigkill) {
    ASSERT_FALSE(kIsChild);
    test_support::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::mt19937 rng(20240917);
    std::map<std::int64_t, std::string> expected;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        test_support::ChildProcess child({self.string()}, {{kChildDataDir, data.string()}, {kChildRound, std::to_string(round)}},
                                         dir.path());
        // Kill somewhere after the child has saved a few entries, at a random moment within a save.
        const std::size_t wanted = std::uniform_int_distribution<std::size_t>(1, 25)(rng);
        ASSERT_TRUE(test_support::eventually([&] { return reported(child.out()).size() >= wanted || !child.running(); }))
            << child.err();
        ASSERT_TRUE(child.running()) << child.err();
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        ::kill(child.pid(), SIGKILL);
        ASSERT_EQ(child.wait(std::chrono::seconds(30)), -1);
        for (auto& [id, text] : reported(child.out())) expected[id] = text;

        {
            SQLite::Database db(data / "history.db", SQLite::OPEN_READWRITE);
            EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
        }
        auto manager = corvane::HistoryManager::create(child_env(data));
        ASSERT_TRUE(manager) << manager.error();
        for (const auto& [id, text] : expected) {
            auto entry = (*manager)->get_entry_by_id(id);
            ASSERT_TRUE(entry) << entry.error();
            ASSERT_TRUE(entry->has_value()) << "entry " << id << " was reported saved";
            EXPECT_EQ((*entry)->transcription_text, text);
        }
    }
    EXPECT_GE(expected.size(), 20u);
}

} // namespace
