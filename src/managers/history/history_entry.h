#pragma once
// One dictation of the history as a value, its JSON form, a page of entries, the payload of
// "history-update-payload" and the display title of a new entry.
#include "ipc/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

struct HistoryEntry {
    std::int64_t id = 0;
    std::string file_name; // the recording's bare file name inside the recordings folder
    std::int64_t timestamp = 0; // Unix seconds (UTC)
    bool saved = false;
    std::string title;
    std::string transcription_text; // empty for a failed dictation
    std::optional<std::string> post_processed_text;
    std::optional<std::string> post_process_prompt;
    bool post_process_requested = false;
    bool operator==(const HistoryEntry&) const = default;
};

struct PaginatedHistory {
    std::vector<HistoryEntry> entries; // highest id first
    bool has_more = false;
};

// What changed in the history: {"action": "added"|"updated", "entry": {...}} or
// {"action": "deleted"|"toggled", "id": n}.
struct HistoryUpdatePayload {
    enum class Action { Added, Updated, Deleted, Toggled };
    Action action;
    std::variant<HistoryEntry, std::int64_t> subject;

    static HistoryUpdatePayload added(HistoryEntry e) { return {Action::Added, std::move(e)}; }
    static HistoryUpdatePayload updated(HistoryEntry e) { return {Action::Updated, std::move(e)}; }
    static HistoryUpdatePayload deleted(std::int64_t id) { return {Action::Deleted, id}; }
    static HistoryUpdatePayload toggled(std::int64_t id) { return {Action::Toggled, id}; }
};

// The title of an entry saved at `timestamp`, in local time with the C locale's names:
// "March  7, 2025 -  9:05AM" ("%B %e, %Y - %l:%M%p"); "Recording {timestamp}" when the moment has no
// calendar date.
std::string format_history_title(std::int64_t timestamp);

} // namespace corvane

// The JSON forms: the members in declaration order, absent texts as null.
VEMTRA_IPC_RECORD(corvane::HistoryEntry, id, file_name, timestamp, saved, title, transcription_text,
                  post_processed_text, post_process_prompt, post_process_requested)
VEMTRA_IPC_RECORD(corvane::PaginatedHistory, entries, has_more)

// The payload of the typed event "history-update-payload": `action` first.
template <>
struct corvane::ipc::IpcType<corvane::HistoryUpdatePayload> {
    static constexpr std::string_view name = "HistoryUpdatePayload";
    static TypeExpr describe(TypeCollection& c);
    static common::ojson encode(const corvane::HistoryUpdatePayload& payload);
};
