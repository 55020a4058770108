#pragma once
#include "shell/events.h"

#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Keeps every emitted event for the test to read.
class RecordingEmitter final : public corvane::shell::EventEmitter {
public:
    struct Event {
        std::string label; // empty: to every window
        std::string name;
        common::ojson payload;
    };
    void emit(std::string_view event, const common::ojson& payload) override {
        std::lock_guard l(mu_);
        events_.push_back({"", std::string(event), payload});
    }
    void emit_to(std::string_view label, std::string_view event, const common::ojson& payload) override {
        std::lock_guard l(mu_);
        events_.push_back({std::string(label), std::string(event), payload});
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
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

} // namespace test_support
