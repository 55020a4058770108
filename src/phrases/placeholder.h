#pragma once
// Blanks (fill-in fields) and the model of the text the program last inserted into the focused
// control.
//
// A blank is "[" + 1 to 60 characters + "]" (no "[", LF or CR inside; not followed by "(", so
// [label](target) is none) or exactly three asterisks "***". The insertion record keeps what the
// program inserted, with the caret inside it, so that field jumps can select a blank with arrow
// keys when the control itself cannot be asked. Keystroke plans move and select over that model.
#include "platform/desktop.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// A whole blank as the half-open character range [start, end), brackets or asterisks included.
struct BlankSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const BlankSpan&) const = default;
};

// The blanks of the text, in order, never overlapping.
std::vector<BlankSpan> find_field_spans(std::u32string_view text);
// The text as characters with CR LF and lone CR turned into LF. Invalid UTF-8 becomes U+FFFD.
std::u32string to_record_code_points(std::string_view text);
std::u32string to_code_points(std::string_view text);
std::string to_utf8(std::u32string_view text);
// The first n characters of the text (never a split character), or all of it when it is shorter.
std::string take_chars(std::string_view text, std::size_t n);

inline constexpr std::size_t kMaxRecordChars = 20000;
inline constexpr std::size_t kMaxPlanKeys = 4000;

// One key press of a keystroke plan.
enum class CaretKey : std::uint8_t { Left = 0, Right = 1, ShiftLeft = 2, ShiftRight = 3, Delete = 4 };
using KeystrokePlan = std::vector<CaretKey>;

// The presses that take the selection (anchor, caret) to [start, end) and select it; nothing
// when that needs more than kMaxPlanKeys presses.
std::optional<KeystrokePlan> plan_caret_moves(std::size_t anchor, std::size_t caret, std::size_t start,
                                              std::size_t end);
// Applies the plan to the text as the control would; the new (anchor, caret), or nothing when a
// key would go past an end (the text may then already be changed: work on a copy).
std::optional<std::pair<std::size_t, std::size_t>> simulate_keystroke_plan(std::u32string& text, std::size_t anchor,
                                                                           std::size_t caret, const KeystrokePlan& plan);

// The text the program last inserted into one control, as that control should now show it.
struct InsertionRecord {
    std::u32string text;
    std::size_t anchor = 0; // the fixed end of the selection
    std::size_t caret = 0;  // the moving end; anchor == caret: no selection
    platform::WindowId foreground_window = 0;
    std::optional<platform::WindowId> focus_window; // nothing when it could not be asked
    std::uint64_t updated_ms = 0;                   // process clock at the last change
    bool operator==(const InsertionRecord&) const = default;
};

// Replaces the selection with the characters and puts the caret right after them.
void splice_at_caret(InsertionRecord& record, std::u32string_view chars);

// The record behind its lock. Lock order: the keyboard simulator's lock before this one, never
// the reverse; it is held only for short computations, never while keys are sent or the
// accessibility layer is asked.
struct InsertionRecordCell {
    std::mutex mu;
    std::optional<InsertionRecord> record; // guarded by mu
};

// Set while the typed expander runs (`running`) and while its mouse records arrive
// (`mouse_raw_input`); insertions are recorded only while both are set.
struct TypedExpanderFlags {
    std::atomic<bool> running{false};
    std::atomic<bool> mouse_raw_input{false};
};

} // namespace corvane
