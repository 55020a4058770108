#pragma once
// The cleanup shortcut: the selected text is read (actions/selection_copy.h), cleaned (checker fixes
// for the writing mode and the tidy pass), pasted over the selection when the cleanup changed it,
// and the user's clipboard text is written back. One flow at a time: a press while a flow runs
// cancels it (actions/selection_check.h) instead of starting another, so a second flow can never
// save the first one's temporary clipboard as the user's text.
#include "common/result.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}

// Set while a cleanup flow runs; every way out clears it.
extern std::atomic<bool> CLEANUP_IN_FLIGHT;

// The press: starts the flow as a task and returns at once.
void start_cleanup_selection(shell::App& app);
// The flow itself (on the calling thread): success, or the error the outer task logs.
common::Status run_cleanup_selection(shell::App& app);
// The blocking paste job: the cleaned text over the selection when it differs and is not blank,
// then the saved clipboard text back (none: the clipboard was not used to read the selection). A
// cleaned text the window did not take stays on the clipboard, and the overlay says so.
void paste_cleaned_selection(shell::App& app, std::string_view cleaned, std::string_view selected,
                             const std::optional<std::string>& saved);

} // namespace corvane
