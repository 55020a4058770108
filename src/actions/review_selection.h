#pragma once
// The review shortcut: the selected text is taken through the clipboard and proofread offline. With
// nothing to fix the clipboard is given back and the overlay says so; with only confident fixes (and
// instant apply on) the fixed text replaces the selection at once; otherwise the review card opens
// next to the pointer with the text, and its own commands paste the result or close it.
// REVIEW_IN_FLIGHT keeps two reviews from overlapping: set by the press, cleared by every ending
// except the card, which clears it when it hides. While the text is copied and checked, the
// overlay says so and Escape or a second press cancels (actions/selection_check.h).
#include "common/result.h"
#include "text/cleanup_rules.h"
#include "platform/desktop.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

// The press: raises an open card, cancels the check of a review that runs, else starts the flow as
// a task and returns at once.
void start_review_selection(shell::App& app);
// The flow itself (on the calling thread): success, or the error the outer task logs.
common::Status run_review_selection(shell::App& app);

// Places the card by the pointer, stores the pending text, shows the card, brings it to the front
// and sends it "review-text". Error: "review overlay window missing".
common::Status show_review_overlay(shell::App& app, std::string_view text, bool ai_available);

// The confident suggestions applied from the end of the text towards its start (offsets in
// characters); a suggestion reaching past the fix applied before it, or not fitting the text, is
// skipped. The fixed text and the number of fixes applied.
std::pair<std::string, std::size_t> apply_confident_fixes(std::string_view text,
                                                          const std::vector<TextSuggestion>& suggestions);

// Pastes the fixed text (when there is one that is not blank) into the source window, then writes
// the saved clipboard text back (none: the clipboard was not used to read the selection). When the
// source window is no longer in front, or it did not take the paste (no paste key there, a control
// that takes no text), the fixed text is left on the clipboard instead, with a warning. Answers
// whether the window did not take it. Waits for the job on the blocking pool.
bool finish_review_without_card(shell::App& app, std::optional<std::string> saved, std::optional<std::string> paste,
                                std::optional<platform::WindowId> source_window);

} // namespace corvane
