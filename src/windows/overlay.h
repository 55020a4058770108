#pragma once
// The two small floating windows: the recording overlay, which shows the phase of a dictation
// (recording, live text, transcribing, processing, an error card, a timed hint) on the monitor under
// the pointer without ever taking the keyboard focus, and the review card, which the review flow
// places next to the pointer. Both are created hidden at start-up and only shown and hidden later.
//
// The overlay's delayed actions (the 300 ms hide, hint timers, scheduled hides) are short-lived
// threads sleeping on the application's clock; each checks a generation counter before it hides,
// so a newer show keeps the window up.
#include "settings/settings.h"
#include "shell/window_types.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// True while the recording overlay is in use (its style is not none): set at start-up and by the
// overlay-style setting.
extern std::atomic<bool> OVERLAY_ENABLED;

namespace shell {
class App;
class Window;
}

inline constexpr std::string_view kRecordingOverlayLabel = "recording_overlay";
inline constexpr std::string_view kReviewOverlayLabel = "review_overlay";

// Counted up by every show_overlay that the overlay style lets through.
extern std::atomic<std::uint64_t> OVERLAY_SHOW_GENERATION;
// Counted up by every hint that reaches the hint logic: only the newest hint's timer hides.
extern std::atomic<std::uint64_t> OVERLAY_HINT_GENERATION;
// The window is up because a hint showed it.
extern std::atomic<bool> OVERLAY_HINT_ACTIVE;

// ---- geometry (logical pixels; the shell reports monitors in logical pixels) -------------------------

// The window size for an overlay state: "error" 368 x 196, "streaming" 368 x 160, else (the
// compact card's states) 368 x 104.
shell::LogicalSize overlay_size_for(std::string_view state);
// The first monitor that holds the point, else the primary monitor (the first one when none is
// marked primary); none without monitors.
std::optional<shell::Monitor> monitor_at(const std::vector<shell::Monitor>& monitors,
                                         std::optional<shell::LogicalPosition> point);
// Horizontally centred on the monitor; at its top edge, or 28 above its bottom edge.
shell::LogicalPosition overlay_position_on(const shell::Monitor& monitor, shell::LogicalSize size,
                                           OverlayPosition where);

// The review card (420 x 340 until its page asks for the height of its content) 12 from the
// pointer, on the other side when it does not fit, kept on the monitor (its top-left edge when it
// fits neither way); the whole monitor counts, not its work area. Without a monitor the card is
// kept within (0, 0)-(width, height).
inline constexpr shell::LogicalSize kReviewCardSize{420, 340};
shell::LogicalPosition review_card_position(const std::optional<shell::Monitor>& monitor,
                                            shell::LogicalPosition cursor, shell::LogicalSize size = kReviewCardSize);

// Sizes the card to kReviewCardSize and places it by the pointer, remembering the pointer and the
// place, so that follow_review_card_size can place it again. Answers the pointer and the place.
struct ReviewCardPlace {
    std::optional<shell::Monitor> monitor;
    shell::LogicalPosition cursor;
    shell::LogicalPosition at;
};
ReviewCardPlace place_review_card(shell::App& app, shell::Window& card);
// The card took another size (its page asks for the height of its content): it is placed again by
// the same pointer for that size, so that all of it stays on the monitor; a card the user has
// moved away from its place is only kept on its monitor.
void follow_review_card_size(shell::Window& card, shell::LogicalSize size);

// ---- the running application ------------------------------------------------------------------------

// The monitor under the pointer (or the primary monitor); none when the desktop reports none.
std::optional<shell::Monitor> find_monitor_under_cursor(shell::App& app);
// Where a window of that size goes by the overlay_position setting; none without a monitor.
std::optional<shell::LogicalPosition> compute_overlay_position(shell::App& app, shell::LogicalSize size);

// Builds the recording overlay (368 x 104, hidden, never focused, always on top, transparent, no
// decorations, no taskbar entry) when a position can be computed; failures are logged.
void create_recording_overlay(shell::App& app);
// Builds the review card (420 x 340, hidden, focusable, transparent, no decorations, no taskbar
// entry); failures are logged at error level.
void create_review_overlay(shell::App& app);

// Sizes, places and shows the overlay in the state and sends "show-overlay" with it; nothing with
// the overlay style none. Keeps it above other windows without activating it.
void show_overlay(shell::App& app, std::string_view state);
// Sends "hide-overlay" and hides the window 300 ms later, unless it was shown again meanwhile.
void hide_recording_overlay(shell::App& app);
// Shows a hint ("overlay-hint" {key, count?, ms, values?}) for `ms` milliseconds; a window busy
// with something else keeps its state and gets only the event, unless `over_current` (the end of a
// dictation: the hint takes the place of what the overlay shows). `values` fill the hint text's
// named places ("values": {name: text}).
using HintValues = std::vector<std::pair<std::string, std::string>>;
void show_overlay_hint(shell::App& app, std::string_view key, std::optional<std::uint64_t> count, std::uint64_t ms,
                       bool over_current = false, const HintValues& values = {});
// Shows "checking" (a selected text is being proofread). It is a passing state, as a hint is: a
// hint takes its place, and the timer of a hint shown before it does not hide it. Answers the
// show generation it got, for hide_checking_overlay.
std::uint64_t show_checking_overlay(shell::App& app);
// Hides the overlay when nothing has been shown on it since the "checking" of that generation.
void hide_checking_overlay(shell::App& app, std::uint64_t generation);
// Hides the overlay after `delay_ms` unless it was shown again since the caller read
// OVERLAY_SHOW_GENERATION as `generation`.
void schedule_overlay_hide(shell::App& app, std::uint64_t generation, std::uint64_t delay_ms);
// Moves the overlay to where the settings put it now, without showing, hiding or resizing it.
void reposition_recording_overlay(shell::App& app);

} // namespace corvane
