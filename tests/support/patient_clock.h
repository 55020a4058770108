#pragma once
// The real clock, except that a timed wait gives up only after `stretch` times its duration. A wait
// ends as soon as its condition holds, so nothing changes while the machine keeps up; when other
// suites load it, a worker or a desktop service that answers late is not taken for one that never
// answers. Sleeps and stamps are the real ones.
#include "common/clock.h"

#include <memory>

namespace test_support {

class PatientClock final : public common::Clock {
public:
    explicit PatientClock(int stretch = 20) : stretch_(stretch) {}
    Instant now() const override { return real_->now(); }
    SystemTime system_now() const override { return real_->system_now(); }
    void sleep_for(Duration d) const override { real_->sleep_for(d); }
    bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred) const override {
        return real_->wait_for(cv, lock, d * stretch_, pred);
    }

private:
    int stretch_;
    std::shared_ptr<common::Clock> real_ = common::real_clock();
};

} // namespace test_support
