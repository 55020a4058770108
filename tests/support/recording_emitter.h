#pragma once
#include "common/clock.h"
#include "shell/events.h"

#include <memory>

#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Keeps every emitted event for the test to read (with the given clock's time when it was sent).
class RecordingEmitter final : public corvane::shell::EventEmitter {
public:
    struct Event {
        std::string label; // empty: to every window
        std::string name;
        common::ojson payload;
        common::Clock::Instant at{}; // on the clock given at construction
    };
    RecordingEmitter() = default;
    explicit RecordingEmitter(std::shared_ptr<const common::Clock> clock) : clock_(std::move(clock)) {}
    void emit(std::string_view event, const common::ojson& payload) override {
        std::lock_guard l(mu_);
        events_.push_back({"", std::string(event), payload, now()});
    }
    void emit_to(std::string_view label, std::string_view event, const common::ojson& payload) override {
        std::lock_guard l(mu_);
        events_.push_back({std::string(label), std::string(event), payload, now()});
    }
    std::vector<Event> events() const {
        std::lock_guard l(mu_);
        return events_;
    }
    std::vector<Event> named(std::string_view name) const {
        std::lock_guard l(mu_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard l(mu_);
        events_.clear();
    }

private:
    common::Clock::Instant now() const { return clock_ ? clock_->now() : common::Clock::Instant{}; }

    std::shared_ptr<const common::Clock> clock_;
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

} // namespace test_support
