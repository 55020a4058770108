#pragma once
// The AI, chat, document and local-model commands. This build has none of the AI features: every
// command that answers a value or an error refuses with "AI features are not included in this
// edition." once its arguments have been decoded; the probes answer false, the reasoning switch
// its stored value, the lists nothing, the task model "" and the back-end status that no back end
// answers.
#include "common/result.h"
#include "ipc/settings_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::commands {

inline constexpr std::string_view kAiNotIncluded = "AI features are not included in this edition.";
inline constexpr std::string_view kExternalPostProcessingNotIncluded =
    "External AI post-processing is not included in this edition. Text stays on this computer.";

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
common::Result<std::string> ai_transform(std::string text, std::string action);
common::Result<std::string> ai_transform_custom(std::string text, std::string instruction);
common::Result<std::string> read_pdf_text(std::string path);
common::Result<std::string> ocr_pdf(std::string path);
common::Result<std::string> summarize_document(std::string text, std::string instruction);
common::Result<std::vector<CodeCheck>> check_icd10_codes(std::string text);
bool ai_transform_available();
bool get_transform_reasoning();
common::Status set_transform_reasoning(bool enabled);
common::Status chat_stream(std::uint64_t id, std::vector<ChatMessage> messages, std::uint32_t n_ctx);
common::Status chat_cancel(std::uint64_t id);
bool chat_available();
common::Result<BackendStatus> sidecar_ensure_started();
BackendStatus sidecar_status();
common::Status chat_dictate_start();
common::Result<std::string> chat_dictate_stop();
std::vector<LlmModelInfo> list_llm_models();
std::vector<LocalModelInfo> list_local_models();
common::Status set_local_model(std::string path);
std::string get_task_model(std::string role);
common::Status set_task_model(std::string role, std::string path);
common::Status download_llm_model(std::string id);
common::Status cancel_llm_download(std::string id);
common::Status select_llm_model(std::string id);
common::Status delete_llm_model(std::string id);

} // namespace corvane::commands

VEMTRA_IPC_RECORD(corvane::commands::ChatMessage, role, content)
VEMTRA_IPC_RECORD(corvane::commands::CodeSuggestion, code, description, billable, reason)
VEMTRA_IPC_RECORD(corvane::commands::CodeCheck, code, status, description, billable, pdpm_category, nta_condition,
                  nta_points, slp_comorbidity, hcc, hcc_label, raf, suggestions)
VEMTRA_IPC_RECORD(corvane::commands::BackendStatus, backend, ctx, reason, starting)
VEMTRA_IPC_RECORD(corvane::commands::LlmModelInfo, id, name, params, size_bytes, license, commercial_ok, recommended,
                  note, url, filename, downloaded, active)
VEMTRA_IPC_RECORD(corvane::commands::LocalModelInfo, name, path, size_bytes, active)
