#pragma once
// The real file operations, with data and folder syncs that take their time the way a slow disk's
// do: a fixed time each, and, while the test holds them, until it lets them go.
#include "common/file_layer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test_support {

class SlowDisk : public common::FileLayer {
public:
    explicit SlowDisk(std::chrono::milliseconds per_sync = std::chrono::milliseconds(0)) : per_sync_(per_sync) {}

    // While on, every sync waits until it is turned off.
    void hold(bool on);
    // Syncs waiting for the hold to end.
    int waiting() const;

    common::Status sync_data(int fd) override;
    common::Status sync_dir(const std::filesystem::path& dir) override;

private:
    void wait_turn();

    const std::chrono::milliseconds per_sync_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool holding_ = false;
    int waiting_ = 0;
};

} // namespace test_support
