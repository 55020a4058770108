#pragma once
// Reading the text the user selected in another application, without a key that means something
// else there (Control+C interrupts the program of a terminal, and leaves insert mode in gVim). By
// what the keys mean in the focused window (platform/window_kind):
// - where a chord copies the selection (Control+C; a VTE terminal's Control+Shift+C), the chord: it
//   copies what is selected now;
// - where none does (xterm, gVim), PRIMARY, the X selection, when its owner is a window of the
//   focused window's program (xterm and gVim own it while they show a selection, and keep it after
//   the highlight has gone); otherwise nothing, and the user is told that the selection was not read.
// PRIMARY is not read where a chord copies: Chromium, Swing and VTE keep the last selection as
// PRIMARY once the highlight has gone, and Qt (FeatherPad) kept a field selected with Shift and the
// arrow keys as PRIMARY after the user had selected all the text; only GTK gives it up.
// A chord copies through the clipboard: the clipboard text is saved, a sentinel goes on the
// clipboard, served to the focused window's program alone (Clipboard::swap_text: a clipboard
// history never sees it), the chord makes the focused application copy its selection, and the
// clipboard is watched until it holds something other than the sentinel (which tells an empty
// selection apart from a keystroke that never landed). The caller writes the saved text back once it is done; when
// nothing usable was copied that has already happened. Reading PRIMARY leaves the clipboard alone.
#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}

// U+2063 U+2063 "corvane-clip-sentinel" U+2063 U+2063 (33 bytes).
extern const std::string_view kClipSentinel;

struct CopiedSelection {
    // The clipboard text from before the copy ("" when there was none); none when the selection was
    // read without the clipboard, which then holds what it held before.
    std::optional<std::string> saved;
    std::string selected; // the selection as read, untrimmed
};

// How the blocking part read the selection, and what it read.
struct SelectionRead {
    enum class Way { Primary, Chord, None };
    Way way = Way::None;
    std::optional<std::string> saved; // with Way::Chord: the clipboard text from before the copy
    // What PRIMARY held, or what the clipboard held after the chord (the sentinel when the copy
    // never landed); empty with Way::None.
    std::string copied;
};

// The blocking part (on a thread that may sleep). An error when the application has no clipboard.
common::Result<SelectionRead> copy_selection_blocking(shell::App& app);
// Gives the text back to the clipboard (give_clipboard_back: after a paste, once its window has
// stopped reading it); a failure is ignored. Nothing for none.
void restore_saved_clipboard(shell::App& app, const std::optional<std::string>& text);

// The selection, or none when nothing usable was read (the clipboard already given back; the overlay
// says so with the hint "selectionNotCopied", whether nothing was selected, the copy keystroke never
// landed, or no way to read the selection is known in that window), or "copy task failed: {}". Runs
// the blocking work on the blocking pool and waits for it.
common::Result<std::optional<CopiedSelection>> copy_selection(shell::App& app);

} // namespace corvane
