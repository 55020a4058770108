#pragma once
// Cancellation tokens: cheap to copy, shared flag, waitable.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace common {

class CancellationToken {
public:
    CancellationToken() : s_(std::make_shared<State>()) {}
    void cancel() const {
        {
            std::lock_guard l(s_->mu);
            s_->cancelled = true;
        }
        s_->cv.notify_all();
    }
    bool is_cancelled() const {
        std::lock_guard l(s_->mu);
        return s_->cancelled;
    }
    // True when cancelled within the time.
    bool wait_for(std::chrono::nanoseconds d) const {
        std::unique_lock l(s_->mu);
        return s_->cv.wait_for(l, d, [&] { return s_->cancelled; });
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool cancelled = false;
    };
    std::shared_ptr<State> s_;
};

} // namespace common
