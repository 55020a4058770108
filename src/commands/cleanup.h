#pragma once
// Command bodies behind the review card and the Cleanup settings page: apply the accepted text in
// the application the review came from, proofread a text, preview the selection cleanup, and read
// and change the cleanup preferences (writing mode, muted rules). Preference changes are announced
// to every window as "cleanup-prefs-changed" with the new view.
#include "actions/review_session.h"
#include "common/json_out.h"
#include "common/result.h"
#include "text/cleanup_rules.h"
#include "ipc/command.h"
#include "ipc/settings_types.h"
#include "platform/desktop.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {
class Clock;
}

namespace corvane {
namespace shell {
class App;
}
namespace grammar {
class Proofreader;
}
} // namespace corvane

namespace corvane::commands {

// One muted rule with its label for the settings list.
struct MutedRule {
    std::string id;
    std::string label;
    bool operator==(const MutedRule&) const = default;
};
// The preferences the review card and the Cleanup settings page show.
struct CleanupPrefsView {
    WritingMode mode = WritingMode::Letter;
    std::vector<MutedRule> muted; // in stored order, duplicates included
    bool operator==(const CleanupPrefsView&) const = default;
};
CleanupPrefsView cleanup_prefs_view(const AppSettings& settings);

// ---- review card ---------------------------------------------------------------------------------

// Hides the card and sends "review-hide" when the card exists; always clears REVIEW_IN_FLIGHT.
void hide_review_overlay(shell::App& app);

// Brings the source window back: one force-to-front, then up to 25 checks of the foreground window
// 20 ms apart. Whether it came back.
bool refocus_source_window(platform::Focus& focus, const common::Clock& clock, std::optional<platform::WindowId> source);

// The blocking step: refocus; then paste the text there (when not blank) and give the user their
// clipboard back. When the window did not come back or the paste failed, the text is left on the
// clipboard instead and the error says so.
common::Status paste_review_result(std::string_view text, const std::optional<ReviewSession>& session, shell::App& app);

// Pastes the text in the window the review came from. An error when it could not ("apply task
// failed: {}" when the paste step itself failed): the text is then on the clipboard, a pending
// review no longer restores the user's earlier clipboard, and the card is raised again to say so.
common::Status apply_review_result(shell::App& app, std::string text, bool keep_open);
// The card's Copy: puts the text on the clipboard, which the pending review then leaves there when
// it closes. Error: the clipboard's own.
common::Status copy_review_result(shell::App& app, std::string text);
// Stores `review_instant_apply` (no "settings-changed").
common::Status set_review_instant_apply(bool enabled);
// Hides the card and ends the review without pasting: the user's clipboard from before the review
// is written back (a failed write is ignored), unless the card left a text there for the user.
// With no review parked only the card is hidden.
void cancel_review(shell::App& app);
// The parked review's [selected text, AI available], read without ending the review; null when no
// review is parked or its card has no text yet.
std::optional<std::pair<std::string, bool>> get_pending_review(shell::App& app);

// ---- analysis and preview ------------------------------------------------------------------------

// The suggestions for the current writing mode and muted rules, or the analysis' error text
// ("analysis failed: {}" when the task itself failed). A blank text answers an empty list.
common::Result<std::vector<TextSuggestion>> analyze_text(std::string text);
// The same with a proofreader of the caller's.
common::Result<std::vector<TextSuggestion>> analyze_text_with(std::string text, grammar::Proofreader& proofreader);
// The selection cleanup of the text with the current settings. The cleanup itself never fails; the
// page gets a failure of the command's task as an error like every other fallible command.
common::Result<std::string> preview_cleanup(std::string text);

// ---- preferences ---------------------------------------------------------------------------------

// The changes answer the preferences as stored, or the error when they could not be saved (nothing
// is announced then).
CleanupPrefsView get_cleanup_prefs();
common::Result<CleanupPrefsView> set_cleanup_writing_mode(shell::App& app, WritingMode mode);
// The trimmed id must be 1 to 100 ASCII letters and digits, else "Invalid rule id" (nothing changes).
common::Result<CleanupPrefsView> mute_cleanup_rule(shell::App& app, std::string rule);
// Removes every entry equal to the id exactly as given.
common::Result<CleanupPrefsView> unmute_cleanup_rule(shell::App& app, std::string rule);

} // namespace corvane::commands

VEMTRA_IPC_ENUM(corvane::SuggestionCategory, "correctness", "clarity")
VEMTRA_IPC_RECORD(corvane::TextSuggestion, start, end, kind, message, original, replacements, rule, rule_label, category,
                  reason, auto_apply, confident)
VEMTRA_IPC_RECORD(corvane::commands::MutedRule, id, label)
VEMTRA_IPC_RECORD(corvane::commands::CleanupPrefsView, mode, muted)
