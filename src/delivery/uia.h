#pragma once
// Field jumps inside the focused control, through the accessibility layer: one worker thread,
// "corvane-uia", owns its connection and serves one request at a time; a requester waits at most
// 1.5 s for its answer. A worker that misses the limit is abandoned and the next request starts a
// fresh one (with a connection of its own), so a call that never returns cannot stall a field jump.
// An abandoned worker never acts on the control afterwards: it asks before each selection whether
// its requester still waits, and a requester that gives up first waits for a selection under way
// to end (up to 5 s), so it knows whether the control may have been changed.
#include "platform/desktop.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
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
// Whether the control's text right before its caret (or selection) is `text`: a text just pasted
// has been taken in.
struct UiaShowsBeforeCaret {
    std::u32string text;
};
// Whether the control's selection is `text`, exactly: the keys meant to select that blank did.
struct UiaShowsSelected {
    std::u32string text;
};
// Whether the focused element takes text: Shows(false) where it offers text and is not editable (a
// text view with editing off, a page's plain text), Shows(true) where it is editable; Unsupported
// where it offers no text, so that the accessibility layer cannot tell.
struct UiaTakesText {};
using UiaRequest =
    std::variant<UiaJump, UiaFirstOfInsert, UiaFirstField, UiaCountFields, UiaShowsBeforeCaret, UiaShowsSelected, UiaTakesText>;

// NoField, or the length in characters of the blank now selected.
struct UiaOutcome {
    std::optional<std::uint64_t> selected_chars;
    bool operator==(const UiaOutcome&) const = default;
};
struct UiaReply {
    std::variant<UiaOutcome, std::uint64_t, bool> value; // Outcome, Count, or Shows
    bool operator==(const UiaReply&) const = default;
};
struct UiaFailure {
    enum class Kind { Unsupported, Timeout, Failed };
    Kind kind = Kind::Failed;
    std::string text{};
    // The control may have been changed: a selection was asked of it and did not come out as
    // asked, or the worker was abandoned during one. Keys planned before no longer apply.
    bool touched = false;
    // After a selection the control did not take: its caret or selection then, and the blank that
    // was asked for ([start, end) in characters) with its text; nothing (an empty text) when it
    // could not be read.
    std::optional<std::pair<std::size_t, std::size_t>> shown{}, wanted{};
    std::u32string wanted_text{};
    bool operator==(const UiaFailure&) const = default;
};
using UiaResult = std::expected<UiaReply, UiaFailure>;

// "Outcome(Selected { field_chars: 6 })", "Outcome(NoField)", "Count(2)", "Shows(true)"
std::string debug_text(const UiaReply& r);
// "Unsupported", "Timeout", "Failed(\"no caret or selection\")"
std::string debug_text(const UiaFailure& f);

// Asks the worker (starting one when none runs) and waits at most 1.5 s on the delivery clock.
UiaResult uia_request(TextDelivery& delivery, UiaRequest request);

// Whether text for the window cannot go in because its focused control takes none: the
// accessibility layer answers, now, that the control offers text and is not editable
// (UiaTakesText). A window whose control it cannot tell about (no accessibility, a control without
// text, no answer in time, a window that is not in front) takes text.
bool takes_no_text(TextDelivery& delivery, platform::WindowId window);
// The same for a dictation's text, asked beforehand (ask_whether_it_takes_text) beside the lookup
// of the window it is for, so that its delivery need not wait for the answer: that answer when it
// was asked for this window, else one asked now. An answer is used once;
// forget_whether_it_takes_text drops one that nothing used (a dictation whose text went out while
// it was spoken).
bool dictation_takes_no_text(TextDelivery& delivery, platform::WindowId window);
void ask_whether_it_takes_text(TextDelivery& delivery, platform::WindowId window);
void forget_whether_it_takes_text(TextDelivery& delivery);

// The worker slot: the sending end of the current worker's queue, or none. Its lock is held only to
// start a worker or copy or drop the sending end.
class UiaWorkers;

} // namespace field_nav
} // namespace corvane
