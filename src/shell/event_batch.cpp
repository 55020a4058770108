#include "shell/event_batch.h"

namespace corvane::shell {

std::shared_ptr<EventBatch> EventBatch::create(PostFn post, DeliverFn deliver, std::size_t capacity) {
    return std::shared_ptr<EventBatch>(new EventBatch(std::move(post), std::move(deliver), capacity));
}

EventBatch::EventBatch(PostFn post, DeliverFn deliver, std::size_t capacity)
    : post_(std::move(post)), deliver_(std::move(deliver)), capacity_(capacity == 0 ? 1 : capacity) {}

void EventBatch::push(std::string payload_json) {
    {
        std::lock_guard lock(mu_);
        if (waiting_.size() >= capacity_) {
            waiting_.pop_front();
            ++dropped_;
        }
        waiting_.push_back(std::move(payload_json));
        if (posted_) return;
        posted_ = true;
    }
    post_([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->hand_over();
    });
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
    }
    if (!payloads.empty() && deliver_) deliver_(payloads);
}

} // namespace corvane::shell
