#pragma once
// The pending review: what the review flow saves when it opens the review card, and what the
// card's commands (apply_review_result, cancel_review) consume. One ReviewSessionState is
// registered as application state at core initialisation; its lock is held only while the record
// is moved or copied, never across a window call or a paste.
#include "windows/overlay.h"
#include "platform/desktop.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

namespace shell {
class App;
}

struct ReviewSession {
    // The window that was in the foreground when the review started (none: there was none).
    std::optional<platform::WindowId> source_window;
    // The user's clipboard text from before the selection was copied; whoever closes the review
    // writes it back. None once the card has left a text on the clipboard for the user (Copy, an
    // Apply that could not paste): closing the card keeps that text there.
    std::optional<std::string> saved_clipboard;
    // The selected text and whether AI transforms are offered; none until the card is shown.
    std::optional<std::pair<std::string, bool>> payload;
};

class ReviewSessionState {
public:
    void replace(ReviewSession session);
    std::optional<ReviewSession> copy();
    std::optional<ReviewSession> take();
    // The card left a text on the clipboard for the user: the pending review no longer puts the
    // user's earlier clipboard back.
    void keep_clipboard();

private:
    std::mutex mu_;
    std::optional<ReviewSession> session_;
};

// Set while a review runs or its card is open: a second press of the review hotkey starts none.
extern std::atomic<bool> REVIEW_IN_FLIGHT;

// Shows the card, brings it to the front and gives it the keyboard focus; nothing when the window
// does not exist.
void raise_review_overlay(shell::App& app);

} // namespace corvane
