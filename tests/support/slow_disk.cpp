#include "support/slow_disk.h"

#include <thread>

namespace test_support {

void SlowDisk::hold(bool on) {
    {
        std::lock_guard lock(mu_);
        holding_ = on;
    }
    cv_.notify_all();
}

int SlowDisk::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

void SlowDisk::wait_turn() {
    {
        std::unique_lock lock(mu_);
        ++waiting_;
        cv_.wait(lock, [&] { return !holding_; });
        --waiting_;
    }
    // The disk's own time for a sync (a simulated latency, as a benchmark's slow disk needs).
    if (per_sync_.count() > 0) std::this_thread::sleep_for(per_sync_);
}

common::Status SlowDisk::sync_data(int fd) {
    wait_turn();
    return FileLayer::sync_data(fd);
}

common::Status SlowDisk::sync_dir(const std::filesystem::path& dir) {
    wait_turn();
    return FileLayer::sync_dir(dir);
}

} // namespace test_support
