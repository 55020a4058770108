#include "commands/history.h"

#include "audio_toolkit/audio/wav_reader.h"
#include "common/thread_pool.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <algorithm>

namespace corvane::commands {

namespace {

// A change of the retention rule is applied before it is stored: when the pass fails, the rule
// stays as stored (and as the page shows it), and no later pass deletes by a rule that was
// answered as not saved. When the store fails after a pass, the rows the pass removed stay removed
// (the user asked for that), and the stored rule is still the old one the page goes back to.
common::Status change_retention(HistoryManager& history, const std::function<void(AppSettings&)>& change) {
    AppSettings next = get_settings();
    change(next);
    if (auto st = history.cleanup_old_entries(next); !st) return st;
    return save_settings(change);
}

} // namespace

common::Status update_history_limit(std::uint64_t limit, ipc::State<HistoryManager> history) {
    return change_retention(*history, [limit](AppSettings& s) { s.history_limit = limit; });
}

common::Status update_recording_retention_period(std::string period, ipc::State<HistoryManager> history) {
    const auto& spellings = SettingEnum<RecordingRetentionPeriod>::spellings;
    const auto it = std::find(spellings.begin(), spellings.end(), period);
    if (it == spellings.end()) return common::err(fmt::format("Invalid retention period: {}", period));
    const auto value = static_cast<RecordingRetentionPeriod>(it - spellings.begin());
    return change_retention(*history, [value](AppSettings& s) { s.recording_retention_period = value; });
}

TranscriptionOutput passthrough_output(const std::string& text, bool) { return {text, std::nullopt, std::nullopt}; }

RetryEnv retry_env(std::shared_ptr<TranscriptionManager> transcription) {
    RetryEnv env;
    env.initiate_model_load = [transcription] { transcription->initiate_model_load(); };
    env.transcribe = [transcription](std::vector<float> samples) { return transcription->transcribe(std::move(samples)); };
    return env;
}

RetryEnv retry_env(shell::App& app, std::shared_ptr<TranscriptionManager> transcription) {
    auto env = retry_env(std::move(transcription));
    env.output = [weak = app.weak_from_this()](const std::string& text, bool post_process_requested) {
        auto app = weak.lock();
        return app ? process_transcription_output(*app, text, post_process_requested) : passthrough_output(text, post_process_requested);
    };
    return env;
}

RetryEnv retry_env(shell::App& app) { return retry_env(app, app.state<TranscriptionManager>()); }

namespace {

// Recognition on the blocking pool; a run that ends abnormally is reported as such.
common::Result<std::string> transcribe_on_pool(const RetryEnv& env, std::vector<float> samples) {
    auto run = common::blocking_pool().spawn(
        [transcribe = env.transcribe, samples = std::move(samples)]() mutable { return transcribe(std::move(samples)); });
    try {
        return run.get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("Transcription task panicked: {}", e.what()));
    } catch (...) {
        return common::err("Transcription task panicked: unknown failure");
    }
}

} // namespace

common::Status retranscribe_entry(HistoryManager& history, std::int64_t id, const RetryEnv& env) {
    auto entry = history.get_entry_by_id(id);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return common::err(fmt::format("History entry {} not found", id));
    auto path = history.recording_path((*entry)->file_name);
    if (!path) return common::err("Failed to load audio: invalid file name");
    auto samples = audio_toolkit::read_wav_samples(*path, common::Links::Refuse);
    if (!samples) return common::err(fmt::format("Failed to load audio: {}", samples.error()));
    if (samples->empty()) return common::err("Recording has no audio samples");
    if (env.initiate_model_load) env.initiate_model_load();
    auto text = transcribe_on_pool(env, std::move(*samples));
    if (!text) return std::unexpected(text.error());
    if (text->empty()) return common::err("Recording contains no speech");
    const bool requested = (*entry)->post_process_requested;
    auto output = env.output ? env.output(*text, requested) : passthrough_output(*text, requested);
    auto updated = history.update_transcription(id, std::move(*text), std::move(output.post_processed_text),
                                                std::move(output.post_process_prompt));
    if (!updated) return std::unexpected(updated.error());
    return {};
}

common::Status retry_history_entry_transcription(shell::App& app, std::int64_t id, ipc::State<HistoryManager> history,
                                                 ipc::State<TranscriptionManager> transcription) {
    return retranscribe_entry(*history, id, retry_env(app, transcription.shared()));
}

common::Result<PaginatedHistory> get_history_entries(std::optional<std::int64_t> cursor,
                                                     std::optional<std::uint64_t> limit,
                                                     ipc::State<HistoryManager> history) {
    return history->get_history_entries(cursor, limit);
}

common::Status toggle_history_entry_saved(std::int64_t id, ipc::State<HistoryManager> history) {
    return history->toggle_saved_status(id);
}

common::Status delete_history_entry(std::int64_t id, ipc::State<HistoryManager> history) {
    return history->delete_entry(id);
}

common::Result<std::string> get_audio_file_path(std::string file_name, ipc::State<HistoryManager> history) {
    auto path = history->get_audio_file_path(file_name);
    if (!path) return std::unexpected(path.error());
    return path->string();
}

} // namespace corvane::commands
