#pragma once
// Multi-producer, single- or multi-consumer channels that know when the other side is gone.
// A receive returns nothing once every Sender is destroyed (or close() was called) and the queue
// is empty; a send fails once the Receiver is destroyed. Optional capacity makes send block.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace common {

enum class RecvStatus { Value, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mu;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity = 0; // 0 = unbounded
    int senders = 0;
    bool receiver_alive = true;
};
} // namespace detail

template <class T>
class WeakSender;

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
        if (s_) { std::lock_guard l(s_->mu); ++s_->senders; }
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept { std::swap(s_, o.s_); return *this; }
    ~Sender() { reset(); }

    // Queues the value; false when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!s_) return false;
        std::unique_lock l(s_->mu);
        if (s_->capacity)
            s_->writable.wait(l, [&] { return !s_->receiver_alive || s_->queue.size() < s_->capacity; });
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(value));
        l.unlock();
        s_->readable.notify_one();
        return true;
    }
    // Non-blocking send on a bounded channel: false when full or disconnected.
    bool try_send(T value) const {
        if (!s_) return false;
        std::unique_lock l(s_->mu);
        if (!s_->receiver_alive || (s_->capacity && s_->queue.size() >= s_->capacity)) return false;
        s_->queue.push_back(std::move(value));
        l.unlock();
        s_->readable.notify_one();
        return true;
    }
    bool is_connected() const {
        if (!s_) return false;
        std::lock_guard l(s_->mu);
        return s_->receiver_alive;
    }
    explicit operator bool() const { return bool(s_); }
    // A sender that does not keep the channel open (see WeakSender).
    WeakSender<T> downgrade() const { return WeakSender<T>(s_); }
    void reset() {
        if (!s_) return;
        {
            std::lock_guard l(s_->mu);
            --s_->senders;
        }
        s_->readable.notify_all();
        s_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// Sends like a Sender while the channel is open, but does not count as one: the receiver still
// sees the channel as closed once every Sender is gone. For a wake-up from a party that must not
// keep a worker alive. (Unbounded channels: it never waits for room.)
template <class T>
class WeakSender {
public:
    WeakSender() = default;
    explicit WeakSender(const std::shared_ptr<detail::ChannelState<T>>& s) : s_(s) {}
    // False when the receiver is gone or every Sender is gone.
    bool send(T value) const {
        auto s = s_.lock();
        if (!s) return false;
        std::unique_lock l(s->mu);
        if (!s->receiver_alive || s->senders == 0) return false;
        s->queue.push_back(std::move(value));
        l.unlock();
        s->readable.notify_one();
        return true;
    }

private:
    std::weak_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept { close(); s_ = std::move(o.s_); return *this; }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks until a value arrives; nothing once all senders are gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock l(s_->mu);
        s_->readable.wait(l, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop(l);
    }
    // Waits at most `timeout`.
    RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out) {
        std::unique_lock l(s_->mu);
        if (!s_->readable.wait_for(l, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; }))
            return RecvStatus::Timeout;
        if (s_->queue.empty()) return RecvStatus::Disconnected;
        take_front(l, out);
        return RecvStatus::Value;
    }
    RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, T& out) {
        return recv_for(deadline - std::chrono::steady_clock::now(), out);
    }
    RecvStatus try_recv(T& out) {
        std::unique_lock l(s_->mu);
        if (s_->queue.empty()) return s_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
        take_front(l, out);
        return RecvStatus::Value;
    }
    // Drops the receiving side: later sends fail, blocked bounded senders wake.
    void close() {
        if (!s_) return;
        {
            std::lock_guard l(s_->mu);
            s_->receiver_alive = false;
            s_->queue.clear();
        }
        s_->writable.notify_all();
        s_.reset();
    }
    explicit operator bool() const { return bool(s_); }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>& l) {
        if (s_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(s_->queue.front()));
        drop_front(l);
        return v;
    }
    // Moves the first value into `out` (the queue is not empty).
    void take_front(std::unique_lock<std::mutex>& l, T& out) {
        out = std::move(s_->queue.front());
        drop_front(l);
    }
    // Removes the first value, lets go of the lock and wakes a sender that waits for room.
    void drop_front(std::unique_lock<std::mutex>& l) {
        s_->queue.pop_front();
        l.unlock();
        s_->writable.notify_one();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->capacity = capacity;
    return {Sender<T>(s), Receiver<T>(s)};
}

} // namespace common
