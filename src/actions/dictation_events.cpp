#include "actions/dictation_events.h"

#include "shell/app_clock.h"
#include "common/json_out.h"
#include "managers/history/history_manager.h"
#include "phrases/phrase_expansion.h"
#include "windows/overlay.h"
#include "windows/tray.h"
#include "shell/app.h"

#include <atomic>
#include <chrono>

namespace corvane {
namespace {
constexpr std::int64_t kPhraseCardMs = 4000;
// Shown again before it is over while the typing goes on; the end of the dictation replaces it.
constexpr std::uint64_t kStillTypingHintMs = 5000;
// The end of the delivery shows what comes next (the next dictation's card) in its place.
constexpr std::uint64_t kNextDictationWaitsHintMs = 5000;

} // namespace

void emit_dictation_state(shell::App& app, bool recording) { app.emit("dictation-state", recording); }

void emit_stream_phase(shell::App& app, bool polishing) {
    common::ojson payload;
    payload["phase"] = "working";
    payload["kind"] = polishing ? "polishing" : "transcribing";
    app.emit("stream-phase-event", payload);
}

void end_overlay_text_on_clipboard(shell::App& app, bool part_arrived, HandedBack why) {
    PHRASE_CARD_TIME.store(0);
    show_overlay_hint(app, handed_back_hint(part_arrived, why), std::nullopt, kHandedBackHintMs, true);
}

namespace {

// Whether a press of the dictation key waits for the delivery (show_press_waiting).
struct PressWaiting {
    std::atomic<bool> waiting{false};
};

std::shared_ptr<PressWaiting> press_waiting_of(shell::App& app) {
    if (auto p = app.try_state<PressWaiting>()) return p;
    app.manage(std::make_shared<PressWaiting>()); // one made meanwhile by another thread stays
    return app.try_state<PressWaiting>();
}

} // namespace

void show_still_typing(shell::App& app, std::size_t chars_left) {
    const bool next_waits = press_waiting_of(app)->waiting.load();
    show_overlay_hint(app, next_waits ? "stillTypingNextWaits" : "stillTyping", chars_left, kStillTypingHintMs,
                      /*over_current=*/true);
}

void show_press_waiting(shell::App& app, bool waiting) {
    press_waiting_of(app)->waiting.store(waiting);
    show_press_waiting_in_tray(app, waiting);
    if (waiting) show_overlay_hint(app, "nextDictationWaits", std::nullopt, kNextDictationWaitsHintMs, /*over_current=*/true);
}

void hide_overlay_after_output(shell::App& app) {
    const std::int64_t shown_at = PHRASE_CARD_TIME.exchange(0);
    const auto since_epoch = app_clock(app)->system_now().time_since_epoch();
    const std::int64_t now = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    if (shown_at != 0 && now < shown_at + kPhraseCardMs) {
        schedule_overlay_hide(app, OVERLAY_SHOW_GENERATION.load(), std::uint64_t(shown_at + kPhraseCardMs - now));
        return;
    }
    hide_recording_overlay(app);
}

std::optional<common::Result<HistoryEntry>> keep_dictation(HistoryManager& history, const std::string& file_name,
                                                           const std::string& text, bool post_process_requested,
                                                           std::optional<std::string> post_processed_text,
                                                           std::optional<std::string> post_process_prompt) {
    if (file_name.empty() && text.empty()) return std::nullopt;
    return history.save_entry(file_name, text, post_process_requested, std::move(post_processed_text),
                              std::move(post_process_prompt));
}

namespace {

// Whether a failed write ran out of room: SQLite's SQLITE_FULL ("database or disk is full") or the
// system's ENOSPC.
bool disk_full(std::string_view error) {
    return error.find("disk is full") != std::string_view::npos || error.find("No space left on device") != std::string_view::npos;
}

std::string_view nothing_kept_hint(std::string_view error, TextPlace text) {
    const bool full = disk_full(error);
    switch (text) {
    case TextPlace::Window: return full ? "diskFullTextInWindow" : "notKeptTextInWindow";
    case TextPlace::Clipboard: return full ? "diskFullTextOnClipboard" : "notKeptTextOnClipboard";
    case TextPlace::Nowhere: break;
    }
    return full ? "diskFull" : "notKept";
}

} // namespace

std::optional<std::string_view> kept_hint(bool recording_saved, const std::optional<common::Result<HistoryEntry>>& row,
                                          TextPlace text) {
    if (!row) return std::nullopt; // nothing to keep
    if (!*row) return nothing_kept_hint(row->error(), text);
    if (recording_saved) return std::nullopt;
    return text == TextPlace::Clipboard ? "recordingNotSavedTextOnClipboard" : "recordingNotSaved";
}

} // namespace corvane
