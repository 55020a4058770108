#include "support/stepping_clock.h"

namespace test_support {

SteppingClock::SteppingClock() : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)), start_(now_) {}

common::Clock::Instant SteppingClock::now() const {
    std::lock_guard l(mu_);
    return now_;
}

common::Clock::SystemTime SteppingClock::system_now() const {
    return std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed());
}

void SteppingClock::sleep_for(Duration d) const { advance(d); }

void SteppingClock::advance(Duration d) const {
    if (d.count() <= 0) return;
    std::lock_guard l(mu_);
    now_ += d;
}

common::Clock::Duration SteppingClock::elapsed() const {
    std::lock_guard l(mu_);
    return now_ - start_;
}

bool SteppingClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                             const std::function<bool()>& pred) const {
    const Instant deadline = now() + d;
    ++waiters_;
    bool ok = false;
    while (true) {
        if (pred()) {
            ok = true;
            break;
        }
        if (now() >= deadline) break;
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    --waiters_;
    return ok;
}

} // namespace test_support
