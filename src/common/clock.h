#pragma once
// Anything that waits, times out or stamps takes a Clock, so tests can drive time by hand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace common {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::steady_clock::time_point;
    using SystemTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual SystemTime system_now() const = 0;
    // Sleeps for the duration (a fake clock returns when time has been advanced far enough).
    virtual void sleep_for(Duration d) const = 0;
    // Waits on cv until pred() holds or the duration passed on this clock; returns pred().
    // The lock must hold the mutex guarding pred's state.
    virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                          const std::function<bool()>& pred) const = 0;
};

// The real clocks (steady and system).
std::shared_ptr<Clock> real_clock();

// A clock that moves only when told. Sleepers and waiters wake when advance() passes their deadline.
class FakeClock final : public Clock {
public:
    FakeClock();
    Instant now() const override;
    SystemTime system_now() const override;
    void sleep_for(Duration d) const override;
    bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred) const override;
    void advance(Duration d);
    void set_system_now(SystemTime t);
    // Number of threads currently sleeping or waiting on this clock (for tests that step time).
    int sleepers() const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable moved_;
    Instant now_;
    SystemTime system_now_;
    mutable int sleepers_ = 0;
};

} // namespace common
