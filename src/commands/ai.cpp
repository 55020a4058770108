#include "commands/ai.h"

namespace corvane::commands {
namespace {
std::unexpected<std::string> not_included() { return common::err(std::string(kAiNotIncluded)); }
} // namespace

bool post_process_is_configured() { return false; }
common::Result<std::string> ai_transform(std::string, std::string) { return not_included(); }
common::Result<std::string> ai_transform_custom(std::string, std::string) { return not_included(); }
common::Result<std::string> read_pdf_text(std::string) { return not_included(); }
common::Result<std::string> ocr_pdf(std::string) { return not_included(); }
common::Result<std::string> summarize_document(std::string, std::string) { return not_included(); }
common::Result<std::vector<CodeCheck>> check_icd10_codes(std::string) { return not_included(); }
bool ai_transform_available() { return false; }
bool get_transform_reasoning() { return get_settings().transform_reasoning; }
common::Status set_transform_reasoning(bool) { return not_included(); }
common::Status chat_stream(std::uint64_t, std::vector<ChatMessage>, std::uint32_t) { return not_included(); }
common::Status chat_cancel(std::uint64_t) { return not_included(); }
bool chat_available() { return false; }
common::Result<BackendStatus> sidecar_ensure_started() { return not_included(); }
BackendStatus sidecar_status() { return BackendStatus{"none", 0, std::string(kAiNotIncluded), false}; }
common::Status chat_dictate_start() { return not_included(); }
common::Result<std::string> chat_dictate_stop() { return not_included(); }
std::vector<LlmModelInfo> list_llm_models() { return {}; }
std::vector<LocalModelInfo> list_local_models() { return {}; }
common::Status set_local_model(std::string) { return not_included(); }
std::string get_task_model(std::string) { return {}; }
common::Status set_task_model(std::string, std::string) { return not_included(); }
common::Status download_llm_model(std::string) { return not_included(); }
common::Status cancel_llm_download(std::string) { return not_included(); }
common::Status select_llm_model(std::string) { return not_included(); }
common::Status delete_llm_model(std::string) { return not_included(); }

} // namespace corvane::commands
