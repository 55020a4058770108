#pragma once
// Reading the text the user selected in another application through the clipboard: the clipboard
// text is saved, a sentinel goes on the clipboard, a synthetic Control+C makes the focused
// application copy its selection, and the clipboard is watched until it holds something other
// than the sentinel (which tells an empty selection apart from a keystroke that never landed).
// The caller writes the saved text back once it is done; when nothing usable was copied that has
// already happened.
#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

namespace shell {
class App;
}

// U+2063 U+2063 "corvane-clip-sentinel" U+2063 U+2063 (33 bytes).
extern const std::string_view kClipSentinel;

struct CopiedSelection {
    std::string saved;    // the clipboard text from before the copy ("" when there was none)
    std::string selected; // the selection as copied, untrimmed
};

// The blocking part (on a thread that may sleep): (saved, what the clipboard held afterwards).
// An error when the application has no clipboard.
common::Result<std::pair<std::string, std::string>> copy_selection_blocking(shell::App& app);
// Writes the text back to the clipboard; a failure is ignored.
void restore_saved_clipboard(shell::App& app, std::string_view text);

// The selection, or none when nothing usable was copied (the clipboard already given back; when
// the copy keystroke never landed, the overlay says so with the hint "selectionNotCopied"), or
// "copy task failed: {}". Runs the blocking work on the blocking pool and waits for it.
common::Result<std::optional<CopiedSelection>> copy_selection(shell::App& app);

} // namespace corvane
