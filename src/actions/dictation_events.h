#pragma once
// What the start, the stop, the output step, the live-typing finalize and the cancellation of a
// dictation share: the events that tell the pages that a dictation records or works, the overlay
// hide that ends a delivery, and the history row that keeps a dictation. (The cancel shortcut, live only while a recording runs, is
// registered and removed through shortcut/cancel_shortcut.h.)
// The operation generation itself lives in AudioRecordingManager: only a cancellation moves it on;
// the stop captures it once and every later step compares.
#include "common/result.h"
#include "delivery/handed_back.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}
class HistoryManager;
struct HistoryEntry;

// "dictation-state" true or false to every page and listener.
void emit_dictation_state(shell::App& app, bool recording);
// "stream-phase-event" {"phase": "working", "kind": "polishing" | "transcribing"} to every page.
void emit_stream_phase(shell::App& app, bool polishing);
// Hides the overlay at once, or, while a phrase card with fields is less than 4 s old, once it is.
void hide_overlay_after_output(shell::App& app);
// Ends the overlay of a dictation whose text could not go to its window with the hint that the
// text is on the clipboard, or, when part of it arrived before, that the rest is, and why: the
// window changed ("textOnClipboard", "restOnClipboard"), it got the paste and never fetched it
// ("pasteNotTaken", "restPasteNotTaken"), the text could not be typed ("textNotTyped",
// "restNotTyped"), or its typing was cancelled ("textCancelled", "restCancelled"); then hides it.
void end_overlay_text_on_clipboard(shell::App& app, bool part_arrived, HandedBack why = HandedBack::WindowChanged);
// While the rest of a dictation is still being typed: the characters still to come
// ("stillTyping", or "stillTypingNextWaits" while a press of the dictation key waits for it).
void show_still_typing(shell::App& app, std::size_t chars_left);
// A press of the dictation key begins to wait for the text being delivered (true): the overlay
// says that the next dictation starts once the text is in ("nextDictationWaits") and the tray says
// so until the press no longer waits (false: it acts, or a cancel dropped it).
void show_press_waiting(shell::App& app, bool waiting);

// Keeps a dictation in History: a row that names its recording, or, when the recording could not
// be saved (file_name empty), a row of its text alone. A dictation with neither a recording nor
// text has nothing to keep: none is answered.
std::optional<common::Result<HistoryEntry>> keep_dictation(HistoryManager& history, const std::string& file_name,
                                                           const std::string& text, bool post_process_requested,
                                                           std::optional<std::string> post_processed_text,
                                                           std::optional<std::string> post_process_prompt);

// Where a dictation's text is once its delivery has ended.
enum class TextPlace {
    Window,    // it arrived in the window it was for
    Clipboard, // it (or its rest) was left on the clipboard, and the overlay said so
    Nowhere,   // the delivery failed
};

// What the overlay says at the end of a dictation about what was kept of it, after its text went
// out: none when History holds it as it should (with its recording); "recordingNotSaved" when
// History holds the text without its recording, "recordingNotSavedTextOnClipboard" when the text
// is also on the clipboard (in place of the clipboard's hint, which would leave the recording's
// loss unsaid); when History could not store the row, that nothing was kept, why when the disk is
// full, and where the text is ("diskFullTextInWindow", "notKeptTextOnClipboard", ...). `row` as
// keep_dictation answered it.
// The one rule of the pasted and the live-typed dictations.
std::optional<std::string_view> kept_hint(bool recording_saved, const std::optional<common::Result<HistoryEntry>>& row,
                                          TextPlace text);

} // namespace corvane
