#pragma once
// Events of one kind gathered from any thread and handed over together on the main loop: the first
// event after a hand-over posts one task, and that task takes every event gathered until it runs.
// With a pace, hand-overs come at most once per `interval`: an event after a quiet time goes at
// once, and the events of a busy time wait for the interval's end and go together. While they wait
// at most `capacity` events are kept; the oldest go first.
#include "common/clock.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

// At most one hand-over per `interval`, timed on `clock`; `post_after` queues a task for the main
// loop after a delay.
struct EventBatchPace {
    common::Clock::Duration interval{0};
    std::shared_ptr<common::Clock> clock;
    std::function<void(common::Clock::Duration, std::function<void()>)> post_after;
};

class EventBatch : public std::enable_shared_from_this<EventBatch> {
public:
    using PostFn = std::function<void(std::function<void()>)>;
    using DeliverFn = std::function<void(const std::vector<std::string>& payloads)>;
    using Pace = EventBatchPace;

    // `post` queues a task for the main loop; `deliver` runs in that task with the payloads in the
    // order they came. Without a pace every turn of the loop hands over what came.
    static std::shared_ptr<EventBatch> create(PostFn post, DeliverFn deliver, std::size_t capacity, Pace pace = {});

    // From any thread.
    void push(std::string payload_json);
    // Events dropped so far because too many were waiting.
    std::size_t dropped() const;

private:
    EventBatch(PostFn post, DeliverFn deliver, std::size_t capacity, Pace pace);
    void hand_over();
    // How long the next hand-over must wait (zero without a pace or after a quiet time).
    common::Clock::Duration wait_before_hand_over() const;

    PostFn post_;
    DeliverFn deliver_;
    std::size_t capacity_;
    Pace pace_;
    mutable std::mutex mu_;
    std::deque<std::string> waiting_;                 // guarded by mu_
    bool posted_ = false;                             // guarded by mu_: a hand-over task is queued
    std::size_t dropped_ = 0;                         // guarded by mu_
    std::optional<common::Clock::Instant> last_hand_over_; // guarded by mu_
};

} // namespace corvane::shell
