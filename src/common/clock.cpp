#include "common/clock.h"

#include <thread>

namespace common {
namespace {

class RealClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    SystemTime system_now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(Duration d) const override { std::this_thread::sleep_for(d); }
    bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred) const override {
        return cv.wait_for(lock, d, pred);
    }
};

} // namespace

std::shared_ptr<Clock> real_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

FakeClock::FakeClock() : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
                         system_now_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)) {}

Clock::Instant FakeClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

Clock::SystemTime FakeClock::system_now() const {
    std::lock_guard lock(mu_);
    return system_now_;
}

void FakeClock::sleep_for(Duration d) const {
    std::unique_lock lock(mu_);
    const Instant deadline = now_ + d;
    ++sleepers_;
    moved_.notify_all();
    moved_.wait(lock, [&] { return now_ >= deadline; });
    --sleepers_;
}

bool FakeClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                         const std::function<bool()>& pred) const {
    const Instant deadline = now() + d;
    {
        std::lock_guard g(mu_);
        ++sleepers_;
    }
    moved_.notify_all();
    bool ok = false;
    while (true) {
        if (pred()) { ok = true; break; }
        if (now() >= deadline) break;
        // Poll in short real-time slices: the waiter is woken either by its own condition variable
        // or by the next look at the fake time.
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    {
        std::lock_guard g(mu_);
        --sleepers_;
    }
    return ok;
}

void FakeClock::advance(Duration d) {
    {
        std::lock_guard lock(mu_);
        now_ += d;
        system_now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    moved_.notify_all();
}

void FakeClock::set_system_now(SystemTime t) {
    std::lock_guard lock(mu_);
    system_now_ = t;
}

int FakeClock::sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_;
}

} // namespace common
