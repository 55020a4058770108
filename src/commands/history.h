#pragma once
// The history page's commands: paging, the saved mark, deletion, the audio path, transcribing an
// entry again, and the two retention settings (which re-apply retention at once).
#include "actions/transcription_output.h"
#include "common/result.h"
#include "ipc/command.h"
#include "managers/history/history_entry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace shell {
class App;
}
class HistoryManager;
class TranscriptionManager;
} // namespace corvane

namespace corvane::commands {

// At most 100 entries below `cursor`, newest first; without a limit every entry.
common::Result<PaginatedHistory> get_history_entries(std::optional<std::int64_t> cursor,
                                                     std::optional<std::uint64_t> limit,
                                                     ipc::State<HistoryManager> history);
common::Status toggle_history_entry_saved(std::int64_t id, ipc::State<HistoryManager> history);
common::Status delete_history_entry(std::int64_t id, ipc::State<HistoryManager> history);
// The full path of a recording a row names; "Invalid file path" for any other name.
common::Result<std::string> get_audio_file_path(std::string file_name, ipc::State<HistoryManager> history);

// Applies retention with the new `history_limit` (unchanged, no bounds), then stores it; a pass
// that fails is the answer, and the limit stays as stored.
common::Status update_history_limit(std::uint64_t limit, ipc::State<HistoryManager> history);
// "never", "preserve_limit", "days3", "weeks2", "months3" (exact); anything else fails with
// "Invalid retention period: {}" and stores nothing. Applies retention with the new period, then
// stores it, as update_history_limit does.
common::Status update_recording_retention_period(std::string period, ipc::State<HistoryManager> history);

// Transcribes the entry's recording again with the selected model and the program's output step
// (see retranscribe_entry).
common::Status retry_history_entry_transcription(shell::App& app, std::int64_t id, ipc::State<HistoryManager> history,
                                                 ipc::State<TranscriptionManager> transcription);

// ---- re-transcription -----------------------------------------------------------------------------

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
// The program's: the transcription manager and a dictation's output step (script conversion,
// post-processing).
RetryEnv retry_env(shell::App& app, std::shared_ptr<TranscriptionManager> transcription);
// The same with the registered transcription manager.
RetryEnv retry_env(shell::App& app);

// Reads the entry's recording (a regular file, never through a link), transcribes it on the
// blocking pool, runs the output step and rewrites the entry's texts ("updated" is sent). Nothing
// is pasted and no usage is counted.
common::Status retranscribe_entry(HistoryManager& history, std::int64_t id, const RetryEnv& env);

} // namespace corvane::commands
