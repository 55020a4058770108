#pragma once
// The end of a live-typed dictation: types only what live typing has not typed yet of the final
// text, waits for the field injector to finish for as long as it goes on typing (the overlay says
// how much is still to come), then counts usage, stores the history row and ends the overlay and
// tray display. No clipboard paste, script conversion or post-processing happens on this path.
#include "actions/dictation_events.h"
#include "managers/history/history_entry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

namespace shell {
class App;
}
class TranscriptionManager;
class HistoryManager;

// How a live-typed dictation ended: the history row as keep_dictation answered it (none without a
// history, or with nothing to keep), and where its text is.
struct LiveTypingFinish {
    std::optional<common::Result<HistoryEntry>> row;
    TextPlace text = TextPlace::Window;
    bool row_stored() const { return row && *row; }
};

// What the end asks of the dictation's stop, each when it needs it (none given: nothing to wait for).
struct LiveTypingStop {
    // The window focused at the stop: asked for only when live typing typed into no window (the
    // stop may still be looking it up).
    std::function<std::uint64_t()> target;
    // The recording a history row names, empty when none was saved: asked for after the typing,
    // beside which its file is written.
    std::function<std::string()> recording;
    // Returns once the stop's own tray and overlay changes are made: called before the end shows
    // anything, after the rest has gone out.
    std::function<void()> shown;
};

// text: the final (cleaned) transcription. The rest goes to the window live typing typed into, or,
// when it typed nothing, to the stop's window; text that did not arrive there (the window is gone
// or the focus left it, its keys could not be sent, the typing stopped moving for
// kLiveTypingStallLimit, or the dictation was cancelled while it was typed) is left on the
// clipboard and the overlay says so and why. The history row is stored also without a recording.
LiveTypingFinish live_typing_finalize(shell::App& app, TranscriptionManager& transcription, const std::string& text,
                                      HistoryManager* history, const LiveTypingStop& stop = {});

} // namespace corvane
