#pragma once
// The AI, chat, document and local-model commands. This build carries no language model and sends
// nothing anywhere: every command that would need one refuses with "AI features are not included
// in this edition." (chat turns: "This build was compiled without local model support.") once its
// arguments have been decoded and checked. What works: the transform checks, the reasoning switch,
// chat cancellation, the back-end status that no back end answers, the catalog of local models
// with what is on disk, the model files of the local-model folder, deleting a catalog model, and
// the per-task model lookup. Chat dictation lives in commands/chat_dictate.h.
#include "common/result.h"
#include "ipc/settings_types.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace corvane::shell {
class App;
}

namespace corvane::commands {

inline constexpr std::string_view kAiNotIncluded = "AI features are not included in this edition.";
inline constexpr std::string_view kExternalPostProcessingNotIncluded =
    "External AI post-processing is not included in this edition. Text stays on this computer.";
inline constexpr std::string_view kNoLocalModelSupport = "This build was compiled without local model support.";

// One message of a chat conversation as the page sends it.
struct ChatMessage {
    std::string role; // "system", "user" or "assistant"
    std::string content;
};

// A proposed replacement for an invalid or non-billable diagnosis code.
struct CodeSuggestion {
    std::string code;
    std::string description;
    bool billable = false;
    std::string reason;
};

// The check of one diagnosis code found in a model's output.
struct CodeCheck {
    std::string code;
    std::string status; // "valid", "nonbillable" or "invalid"
    std::optional<std::string> description;
    bool billable = false;
    std::optional<std::string> pdpm_category;
    std::optional<std::string> nta_condition;
    std::optional<std::int64_t> nta_points;
    std::optional<std::string> slp_comorbidity;
    std::optional<std::string> hcc;
    std::optional<std::string> hcc_label;
    std::optional<double> raf;
    std::vector<CodeSuggestion> suggestions;
};

// Which language-model back end answers ("sidecar", "in-process", or "none").
struct BackendStatus {
    std::string backend;
    std::uint32_t ctx = 0;
    std::string reason;
    bool starting = false;
};

// One row of the catalog of downloadable local language models, with its state on disk.
struct LlmModelInfo {
    std::string id;
    std::string name;
    std::string params;
    std::uint64_t size_bytes = 0;
    std::string license;
    bool commercial_ok = false;
    bool recommended = false;
    std::string note;
    std::string url;
    std::string filename;
    bool downloaded = false;
    bool active = false;
};

// One model file in the local-model folder.
struct LocalModelInfo {
    std::string name;
    std::string path;
    std::uint64_t size_bytes = 0;
    bool active = false;
};

// Post-processing cannot be configured without an external back end: false.
bool post_process_is_configured();

// ---- transforms and documents -------------------------------------------------------------------
// The system prompt of a named transform action; none for an id outside the five (exact match).
std::optional<std::string_view> ai_action_prompt(std::string_view action);
// The system prompt of a free-form instruction (trimmed of white space).
std::string custom_instruction_prompt(std::string_view instruction);
// The one step every transform goes through; this build has no language model behind it.
common::Result<std::string> run_ai_transform_action(shell::App& app, std::string_view system_prompt,
                                                    std::string_view text);
common::Result<std::string> ai_transform(shell::App& app, std::string text, std::string action);
common::Result<std::string> ai_transform_custom(shell::App& app, std::string text, std::string instruction);
common::Result<std::string> read_pdf_text(std::string path);
common::Result<std::string> ocr_pdf(std::string path);
common::Result<std::string> summarize_document(std::string text, std::string instruction);
common::Result<std::vector<CodeCheck>> check_icd10_codes(std::string text);
bool ai_transform_available();
bool get_transform_reasoning();
common::Status set_transform_reasoning(bool enabled);

// ---- chat ---------------------------------------------------------------------------------------
common::Status chat_stream(std::uint64_t id, std::vector<ChatMessage> messages, std::uint32_t n_ctx);
// Records the turn as cancelled in the process-wide registry (created on first use).
common::Status chat_cancel(std::uint64_t id);
bool chat_available();
common::Result<BackendStatus> sidecar_ensure_started();
BackendStatus sidecar_status();

// The turns cancelled so far, guarded by its own lock; created by the first cancel.
class ChatCancelRegistry {
public:
    void insert(std::uint64_t id);
    bool contains(std::uint64_t id) const;
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::set<std::uint64_t> ids_; // guarded by mu_
};
ChatCancelRegistry& chat_cancel_registry();
// The registry when a cancel has created it.
const ChatCancelRegistry* existing_chat_cancel_registry();

// ---- local language models ----------------------------------------------------------------------
// The four catalog rows, built anew (downloaded and active false).
std::vector<LlmModelInfo> llm_catalog();
std::optional<LlmModelInfo> find_llm_catalog_entry(std::string_view id);
// models/llm in the application data folder; the relative models/llm when there is none.
std::filesystem::path llm_models_dir(const shell::App& app);
// Equal component by component: repeated and trailing separators and "." components do not count;
// letter case does.
bool same_path(std::string_view a, std::string_view b);

// Running local-model downloads by catalog id, each with its cancel flag; created on first use.
class LlmDownloadRegistry {
public:
    void add(std::string id, std::shared_ptr<std::atomic<bool>> cancel);
    // Sets the flag of the download of this id; false when none runs.
    bool cancel(std::string_view id);

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> downloads_; // guarded by mu_
};
LlmDownloadRegistry& llm_download_registry();

std::vector<LlmModelInfo> list_llm_models(shell::App& app);
std::vector<LocalModelInfo> list_local_models(shell::App& app);
common::Status set_local_model(std::string path);
std::string get_task_model(std::string role);
common::Status set_task_model(std::string role, std::string path);
common::Status download_llm_model(std::string id);
common::Status cancel_llm_download(std::string id);
common::Status select_llm_model(std::string id);
// Removes the catalog model's file and its partial download, clears the selection that named it
// and tells every window "llm-models-updated".
common::Status delete_llm_model(shell::App& app, std::string id);

} // namespace corvane::commands

VEMTRA_IPC_RECORD(corvane::commands::ChatMessage, role, content)
VEMTRA_IPC_RECORD(corvane::commands::CodeSuggestion, code, description, billable, reason)
VEMTRA_IPC_RECORD(corvane::commands::CodeCheck, code, status, description, billable, pdpm_category, nta_condition,
                  nta_points, slp_comorbidity, hcc, hcc_label, raf, suggestions)
VEMTRA_IPC_RECORD(corvane::commands::BackendStatus, backend, ctx, reason, starting)
VEMTRA_IPC_RECORD(corvane::commands::LlmModelInfo, id, name, params, size_bytes, license, commercial_ok, recommended,
                  note, url, filename, downloaded, active)
VEMTRA_IPC_RECORD(corvane::commands::LocalModelInfo, name, path, size_bytes, active)
