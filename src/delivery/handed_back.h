#pragma once
// Why text of a dictation was left on the clipboard instead of arriving in its window: what the
// outcome of a delivery and the overlay at the dictation's end tell the user.
#include <cstdint>

namespace corvane {

enum class HandedBack : std::uint8_t {
    WindowChanged, // the window it was for is gone or lost the keyboard focus
    NotTaken,      // it got the paste chord and never fetched the text (no paste key there, or it was
                   // closed or hidden first)
    NotTyped,      // its keys could not be sent, or its window stopped taking them
    Cancelled,     // the dictation was cancelled while its text was typed
};

} // namespace corvane
