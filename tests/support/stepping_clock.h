#pragma once
// A test clock whose time moves by itself when a thread sleeps on it: sleep_for advances the time
// at once and returns, so code that paces itself with sleeps runs in microseconds while its fake
// time adds up exactly. A timed wait returns as soon as its condition holds, or once the clock has
// been moved past its deadline (by a sleep on another thread or by advance()).
#include "common/clock.h"

#include <atomic>
#include <mutex>

namespace test_support {

class SteppingClock final : public common::Clock {
public:
    SteppingClock();
    Instant now() const override;
    SystemTime system_now() const override;
    void sleep_for(Duration d) const override;
    bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred) const override;
    void advance(Duration d) const;
    // Threads waiting on the clock right now.
    int waiters() const { return waiters_.load(); }
    // Time since the clock was made.
    Duration elapsed() const;

private:
    mutable std::mutex mu_;
    mutable Instant now_;
    Instant start_;
    mutable std::atomic<int> waiters_{0};
};

} // namespace test_support
