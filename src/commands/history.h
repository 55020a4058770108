#pragma once
// The history page's commands: paging, the saved mark, deletion, the audio path, transcribing an
// entry again, and the two retention settings (which re-apply retention at once).
#include "actions/transcription_output.h"
#include "commands/settings_change.h"
#include "common/json_out.h"
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace shell {
class App;
}
class HistoryManager;
class TranscriptionManager;
} // namespace corvane

namespace corvane::commands {

// Stores `history_limit` (unchanged, no bounds), then applies retention.
common::Status update_history_limit(HistoryManager& history, std::uint64_t limit,
                                    const SettingsChange& change = change_stored_settings);
// "never", "preserve_limit", "days3", "weeks2", "months3" (exact); anything else fails with
// "Invalid retention period: {}" and stores nothing. Then applies retention.
common::Status update_recording_retention_period(HistoryManager& history, std::string_view period,
                                                 const SettingsChange& change = change_stored_settings);

// What a dictation's output step makes of recognised text (actions/transcription_output.h).
using TranscriptionOutput = corvane::TranscriptionOutput;
using OutputStep = std::function<TranscriptionOutput(const std::string& text, bool post_process_requested)>;
// The text as it is, with nothing kept beside it.
TranscriptionOutput passthrough_output(const std::string& text, bool post_process_requested);

// What a retry needs of the transcription side.
struct RetryEnv {
    std::function<void()> initiate_model_load;
    std::function<common::Result<std::string>(std::vector<float>)> transcribe; // blocks for the whole run
    OutputStep output = passthrough_output;
};
RetryEnv retry_env(std::shared_ptr<TranscriptionManager> transcription);
// The program's: the registered transcription manager and a dictation's output step (script
// conversion, post-processing).
RetryEnv retry_env(shell::App& app);

// Reads the entry's recording, transcribes it on the blocking pool, runs the output step and
// rewrites the entry's texts ("updated" is sent). Nothing is pasted and no usage is counted.
common::Status retry_history_entry_transcription(HistoryManager& history, std::int64_t id, const RetryEnv& env);

// PaginatedHistory as JSON.
common::Result<common::ojson> get_history_entries(HistoryManager& history, std::optional<std::int64_t> cursor,
                                                  std::optional<std::uint64_t> limit);
common::Status toggle_history_entry_saved(HistoryManager& history, std::int64_t id);
common::Status delete_history_entry(HistoryManager& history, std::int64_t id);
common::Result<std::string> get_audio_file_path(HistoryManager& history, std::string_view file_name);

} // namespace corvane::commands
