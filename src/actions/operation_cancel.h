#pragma once
// Abandons whatever dictation is under way and returns to idle: the recording is stopped and its
// audio thrown away, the live stream ends, live text still to be typed is dropped (the end of a
// dictation that waits for it leaves it on the clipboard), the overlay goes, the tray shows idle,
// and a dictation already being processed gives up at its next check of the operation generation.
// Presses of the dictation keys that wait for a delivery are dropped. A running check of a selected
// text (review, cleanup) is cancelled too. Reached from the cancel shortcut, the tray, a second
// launch and the cancel_operation command; runs on the calling thread and reports nothing.
namespace corvane {

namespace shell {
class App;
}

void cancel_current_operation(shell::App& app);

} // namespace corvane
