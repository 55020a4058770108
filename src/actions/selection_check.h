#pragma once
// The check of a selected text that the review and the cleanup hotkeys run (copy, proofreading,
// then the card, the paste or a hint). A large selection can take a while, so while a check runs:
// the recording overlay says that the text is being checked (once the check has lasted
// kCheckingShownAfter; a quicker one shows nothing), the cancel shortcut (Escape) is live, and a
// second press of the same hotkey cancels it. A cancelled check stops the proofreading at its next
// misspelled word, pastes nothing and gives the user's clipboard back (the flows do that).
#include "transcription_coordinator/shortcut_action.h"
#include "common/cancel.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

namespace shell {
class App;
}

enum class SelectionCheckKind { Review, Cleanup };

inline constexpr std::chrono::milliseconds kCheckingShownAfter{150};

// One running check, from the press to the end of the flow; at most one per kind.
class SelectionCheck {
public:
    SelectionCheck(shell::App& app, SelectionCheckKind kind);
    // The end of the flow: the cancel shortcut goes, and so does the overlay's "checking" unless
    // something else has been shown on the overlay since.
    ~SelectionCheck();
    SelectionCheck(const SelectionCheck&) = delete;
    SelectionCheck& operator=(const SelectionCheck&) = delete;

    const common::CancellationToken& token() const { return state_->token; }
    bool cancelled() const { return state_->token.is_cancelled(); }

    // What the check's delayed overlay step and the cancellations share.
    struct State {
        common::CancellationToken token;
        std::mutex mu;
        bool ended = false;                        // guarded by mu
        std::optional<std::uint64_t> shown_as;     // guarded by mu: the overlay show that said "checking"
    };

private:
    shell::App& app_;
    SelectionCheckKind kind_;
    std::shared_ptr<State> state_;
};

// Cancels the running check of that kind (a second press of its hotkey); false when none runs.
bool cancel_selection_check(SelectionCheckKind kind);
// Cancels every running check (the cancel shortcut and every other way of cancelling).
void cancel_selection_checks();

} // namespace corvane
