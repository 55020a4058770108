#include "shell/event_batch.h"

namespace corvane::shell {

std::shared_ptr<EventBatch> EventBatch::create(PostFn post, DeliverFn deliver, std::size_t capacity, Pace pace) {
    return std::shared_ptr<EventBatch>(new EventBatch(std::move(post), std::move(deliver), capacity, std::move(pace)));
}

EventBatch::EventBatch(PostFn post, DeliverFn deliver, std::size_t capacity, Pace pace)
    : post_(std::move(post)), deliver_(std::move(deliver)), capacity_(capacity == 0 ? 1 : capacity), pace_(std::move(pace)) {
    if (!pace_.clock || !pace_.post_after) pace_.interval = common::Clock::Duration::zero();
}

common::Clock::Duration EventBatch::wait_before_hand_over() const {
    if (pace_.interval <= common::Clock::Duration::zero() || !last_hand_over_) return common::Clock::Duration::zero();
    const auto due = *last_hand_over_ + pace_.interval;
    const auto now = pace_.clock->now();
    return due > now ? due - now : common::Clock::Duration::zero();
}

void EventBatch::push(std::string payload_json) {
    common::Clock::Duration wait{};
    {
        std::lock_guard lock(mu_);
        if (waiting_.size() >= capacity_) {
            waiting_.pop_front();
            ++dropped_;
        }
        waiting_.push_back(std::move(payload_json));
        if (posted_) return;
        posted_ = true;
        wait = wait_before_hand_over();
    }
    auto task = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->hand_over();
    };
    if (wait > common::Clock::Duration::zero()) pace_.post_after(wait, std::move(task));
    else post_(std::move(task));
}

std::size_t EventBatch::dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

void EventBatch::hand_over() {
    std::vector<std::string> payloads;
    {
        std::lock_guard lock(mu_);
        payloads.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
        waiting_.clear();
        posted_ = false;
        if (pace_.clock) last_hand_over_ = pace_.clock->now();
    }
    if (!payloads.empty() && deliver_) deliver_(payloads);
}

} // namespace corvane::shell
