#pragma once
// Field jumps inside the focused control, through the accessibility layer: one worker thread,
// "corvane-uia", owns the connection and serves one request at a time; a requester waits at most
// 1.5 s for its answer. A worker that misses the limit is abandoned and the next request starts a
// fresh one, so a call that never returns cannot stall a field jump.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

class TextDelivery;

namespace field_nav {

struct UiaJump {
    bool previous = false;
};
struct UiaFirstOfInsert {
    std::uint64_t count = 0;
};
struct UiaFirstField {};
struct UiaCountFields {};
using UiaRequest = std::variant<UiaJump, UiaFirstOfInsert, UiaFirstField, UiaCountFields>;

// NoField, or the length in characters of the blank now selected.
struct UiaOutcome {
    std::optional<std::uint64_t> selected_chars;
    bool operator==(const UiaOutcome&) const = default;
};
struct UiaReply {
    std::variant<UiaOutcome, std::uint64_t> value; // Outcome, or Count
    bool operator==(const UiaReply&) const = default;
};
struct UiaFailure {
    enum class Kind { Unsupported, Timeout, Failed };
    Kind kind = Kind::Failed;
    std::string text;
    bool operator==(const UiaFailure&) const = default;
};
using UiaResult = std::expected<UiaReply, UiaFailure>;

// "Outcome(Selected { field_chars: 6 })", "Outcome(NoField)", "Count(2)"
std::string debug_text(const UiaReply& r);
// "Unsupported", "Timeout", "Failed(\"no caret or selection\")"
std::string debug_text(const UiaFailure& f);

// Asks the worker (starting one when none runs) and waits at most 1.5 s on the delivery clock.
UiaResult uia_request(TextDelivery& delivery, UiaRequest request);

// The worker slot: the sending end of the current worker's queue, or none. Its lock is held only to
// start a worker or copy or drop the sending end.
class UiaWorkers;

} // namespace field_nav
} // namespace corvane
