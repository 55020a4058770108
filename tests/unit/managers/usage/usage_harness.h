#pragma once
// A usage counter on a temporary usage.db with a fake clock in a fixed time zone. Its writer runs on
// a thread the harness can join, so a test can stop it and look at (or change) the file itself.
#include "managers/usage/usage_counter.h"
#include "managers/usage/usage_queries.h"
#include "support/paths.h"
#include "support/scoped_env.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

namespace usage_test {

using namespace std::chrono;

// 2025-06-15 12:00:00 UTC: a date far from midnight in the fixed zones used here.
inline constexpr std::int64_t kNoon = 1'749'988'800;

inline system_clock::time_point at(std::int64_t unix_seconds) { return system_clock::time_point(seconds(unix_seconds)); }

class UsageHarness {
public:
    UsageHarness() {
        zone_.set("TZ", "UTC0");
        ::tzset();
        clock->set_system_now(at(kNoon));
    }
    ~UsageHarness() {
        stop();
        ::tzset();
    }

    std::filesystem::path db_path() const { return dir_ / "usage.db"; }

    corvane::UsageEnv env() {
        corvane::UsageEnv env;
        env.db_path = db_path();
        env.clock = clock;
        env.notify_changed = [this] { ++changes; };
        env.start_thread = [this](std::function<void()> body) -> common::Status {
            writer_ = std::thread(std::move(body));
            return {};
        };
        return env;
    }
    corvane::UsageCounter& start(bool enabled = true) { return start(env(), enabled); }
    corvane::UsageCounter& start(corvane::UsageEnv e, bool enabled) {
        stop();
        counter = corvane::UsageCounter::start(std::move(e), enabled);
        return *counter;
    }
    // Drops the counter and waits for its writer to end.
    void stop() {
        counter.reset();
        if (writer_.joinable()) writer_.join();
    }
    // Waits until the writer has handled everything queued so far.
    void drain() {
        auto done = std::make_shared<std::promise<void>>();
        auto handled = done->get_future();
        ASSERT_TRUE(counter->send(corvane::UsageJob([done](SQLite::Database*) { done->set_value(); })));
        ASSERT_EQ(handled.wait_for(seconds(30)), std::future_status::ready);
    }
    // A connection of the test's own (while the writer is stopped).
    SQLite::Database db() const { return SQLite::Database(db_path(), SQLite::OPEN_READWRITE); }

    corvane::LocalDateTime when(std::int64_t unix_seconds, std::chrono::seconds offset = seconds(0)) const {
        return {at(unix_seconds), offset};
    }

    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::shared_ptr<corvane::UsageCounter> counter;
    std::atomic<int> changes{0};

private:
    test_support::ScopedEnv zone_;
    test_support::TempDir dir_;
    std::thread writer_;
};

} // namespace usage_test
