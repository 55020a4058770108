#pragma once
// Events of one kind gathered from any thread and handed over together, once per turn of the main
// loop: the first event after a hand-over posts one task, and that task takes every event gathered
// until it runs. While the loop is busy at most `capacity` events wait; the oldest go first.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::shell {

class EventBatch : public std::enable_shared_from_this<EventBatch> {
public:
    using PostFn = std::function<void(std::function<void()>)>;
    using DeliverFn = std::function<void(const std::vector<std::string>& payloads)>;

    // `post` queues a task for the main loop; `deliver` runs in that task with the payloads in the
    // order they came.
    static std::shared_ptr<EventBatch> create(PostFn post, DeliverFn deliver, std::size_t capacity);

    // From any thread.
    void push(std::string payload_json);
    // Events dropped so far because too many were waiting.
    std::size_t dropped() const;

private:
    EventBatch(PostFn post, DeliverFn deliver, std::size_t capacity);
    void hand_over();

    PostFn post_;
    DeliverFn deliver_;
    std::size_t capacity_;
    mutable std::mutex mu_;
    std::deque<std::string> waiting_; // guarded by mu_
    bool posted_ = false;             // guarded by mu_: a hand-over task is queued
    std::size_t dropped_ = 0;         // guarded by mu_
};

} // namespace corvane::shell
