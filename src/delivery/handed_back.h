#pragma once
// Why text of a dictation (or a typed trigger's phrase) was left on the clipboard instead of
// arriving in its window: what the outcome of a delivery and the overlay's hint tell the user.
#include <cstdint>
#include <string_view>

namespace corvane {

enum class HandedBack : std::uint8_t {
    WindowChanged, // the window it was for is gone or lost the keyboard focus
    NotTaken,      // it never fetched the pasted text (no paste key there, it was closed or hidden
                   // first, or the paste chord could not be sent)
    NotTyped,      // its keys could not be sent, or its window stopped taking them
    Cancelled,     // the dictation was cancelled while its text was typed
    ReadOnly,      // the accessibility layer says that its focused control takes no text (it is not
                   // editable)
};

// The reason in the words of the program's log.
constexpr std::string_view handed_back_reason(HandedBack why) {
    switch (why) {
    case HandedBack::WindowChanged: return "the window it is for is gone or lost the keyboard focus";
    case HandedBack::NotTaken: return "the window did not take its paste";
    case HandedBack::NotTyped: return "its keys could not be typed into the window";
    case HandedBack::Cancelled: return "its typing was cancelled";
    case HandedBack::ReadOnly: return "the focused control takes no text";
    }
    return "the window it is for is gone or lost the keyboard focus";
}

// The overlay's hint for text left on the clipboard: all of it, or the rest (part_arrived).
constexpr std::string_view handed_back_hint(bool part_arrived, HandedBack why) {
    switch (why) {
    case HandedBack::NotTaken:
    case HandedBack::ReadOnly: return part_arrived ? "restPasteNotTaken" : "pasteNotTaken";
    case HandedBack::NotTyped: return part_arrived ? "restNotTyped" : "textNotTyped";
    case HandedBack::Cancelled: return part_arrived ? "restCancelled" : "textCancelled";
    case HandedBack::WindowChanged: break;
    }
    return part_arrived ? "restOnClipboard" : "textOnClipboard";
}

// How long that hint shows: long enough to read, and to go back to the window and paste.
inline constexpr std::uint64_t kHandedBackHintMs = 4000;

} // namespace corvane
