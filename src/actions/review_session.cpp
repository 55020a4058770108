#include "actions/review_session.h"

#include "shell/app.h"
#include "shell/window.h"

namespace corvane {

std::atomic<bool> REVIEW_IN_FLIGHT{false};

void ReviewSessionState::replace(ReviewSession session) {
    std::lock_guard l(mu_);
    session_ = std::move(session);
}

std::optional<ReviewSession> ReviewSessionState::copy() {
    std::lock_guard l(mu_);
    return session_;
}

std::optional<ReviewSession> ReviewSessionState::take() {
    std::lock_guard l(mu_);
    return std::exchange(session_, std::nullopt);
}

void ReviewSessionState::keep_clipboard() {
    std::lock_guard l(mu_);
    if (session_) session_->saved_clipboard.reset();
}

void raise_review_overlay(shell::App& app) {
    auto window = app.get_window(kReviewOverlayLabel);
    if (!window) return;
    // The shell's focus request raises the window and gives it the keyboard focus.
    (void)window->show();
    (void)window->set_focus();
}

} // namespace corvane
