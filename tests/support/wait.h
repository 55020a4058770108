#pragma once
// Bounded waits for tests that hand work to other threads: they poll a condition in real time and
// give up after the limit (a synchronisation bound, not a timing assertion).
#include "common/clock.h"

#include <chrono>
#include <thread>

namespace test_support {

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Until at least n threads sleep or wait on the fake clock.
inline bool wait_for_sleepers(const common::FakeClock& clock, int n,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_until([&] { return clock.sleepers() >= n; }, limit);
}

} // namespace test_support
