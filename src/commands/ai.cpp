#include "commands/ai.h"

#include "platform/app_dirs.h"
#include "common/unicode.h"
#include "settings/settings.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> not_included() { return common::err(std::string(kAiNotIncluded)); }

// ---- transforms ---------------------------------------------------------------------------------

struct AiAction {
    std::string_view id;
    std::string_view prompt;
};

constexpr std::array<AiAction, 5> kAiActions{{
    {"rewrite", "Rewrite the user's text to be clearer and more natural. Preserve all facts and meaning. Output only "
                "the rewritten text, nothing else."},
    {"explain", "Rewrite the user's text in plain, patient-friendly language a non-expert can understand. Avoid "
                "jargon and abbreviations; keep all facts and meaning. Output only the rewritten text."},
    {"extract", "Extract the key clinical items from the user's text as a concise structured list, grouped as "
                "Medications (with doses if stated), Problems/Diagnoses, and Allergies. Use ONLY what the text "
                "states \u2014 do not infer or invent. Omit a group if the text has nothing for it. Output only the "
                "list."},
    {"summarize", "Summarize the user's text concisely. Preserve key facts. Output only the summary."},
    {"formal", "Rewrite the user's text in a more formal, professional tone. Preserve all facts and meaning. Output "
               "only the rewritten text."},
}};

constexpr std::string_view kCustomPreamble =
    "You are a precise text-transformation assistant. Apply the following instruction to the user's text and "
    "output ONLY the resulting text \u2014 no preamble, no commentary, no quotes, no explanation.";
constexpr std::string_view kNoText = "No text to transform";
constexpr std::string_view kNoInstruction = "Enter an instruction \u2014 what should I do with the text?";

bool blank(std::string_view s) { return common::trim_ws(s).empty(); }

// ---- local models -------------------------------------------------------------------------------

constexpr std::string_view kModelHub = "https://dl.vemtra.app/vemtra";

struct CatalogRow {
    std::string_view id, name, params;
    std::uint64_t size_bytes;
    std::string_view license;
    bool commercial_ok, recommended;
    std::string_view note, repository, filename;
};

constexpr std::array<CatalogRow, 4> kCatalog{{
    {"gemma-4-e2b-it", "Gemma 4 E2B Instruct", "~2.3B (E2B)", 3106736256, "Apache-2.0", true, true,
     "Google's latest small instruct model (Apache-2.0). Recommended default \u2014 strong quality, commercially "
     "usable, runs on the offline engine.",
     "gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-Q4_K_M.gguf"},
    {"qwen2.5-1.5b-instruct", "Qwen2.5 1.5B Instruct", "1.5B", 986048768, "Apache-2.0", true, false,
     "Clean (Apache-2.0), fast, and a small download. A reliable, lightweight alternative \u2014 works with the "
     "current offline engine.",
     "Qwen2.5-1.5B-Instruct-GGUF", "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf"},
    {"qwen2.5-3b-instruct", "Qwen2.5 3B Instruct", "3B", 1929903264, "Qwen Research License", false, false,
     "Best quality at this size, but NON-COMMERCIAL (Qwen Research License) \u2014 personal use only.",
     "Qwen2.5-3B-Instruct-GGUF", "Qwen2.5-3B-Instruct-Q4_K_M.gguf"},
    {"phi-3.5-mini-instruct", "Phi-3.5 Mini Instruct", "3.8B", 2393232672, "MIT", true, false,
     "Capable and clean (MIT). Larger download; strong instruction-following.", "Phi-3.5-mini-instruct-GGUF",
     "Phi-3.5-mini-instruct-Q4_K_M.gguf"},
}};

LlmModelInfo catalog_info(const CatalogRow& r) {
    LlmModelInfo m;
    m.id = r.id;
    m.name = r.name;
    m.params = r.params;
    m.size_bytes = r.size_bytes;
    m.license = r.license;
    m.commercial_ok = r.commercial_ok;
    m.recommended = r.recommended;
    m.note = r.note;
    m.url = fmt::format("{}/{}/resolve/main/{}", kModelHub, r.repository, r.filename);
    m.filename = r.filename;
    return m;
}

// The components of a path that count for equality.
std::vector<std::string_view> path_components(std::string_view p) {
    std::vector<std::string_view> out;
    if (p.starts_with('/')) out.push_back("/");
    std::size_t i = 0;
    while (i < p.size()) {
        const auto slash = p.find('/', i);
        const auto part = p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (!part.empty() && part != ".") out.push_back(part);
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return out;
}

std::string trimmed_selection(const AppSettings& s) { return std::string(common::trim_ws(s.local_llm_model_path)); }

bool is_active(const std::string& selection, std::string_view path) {
    return !selection.empty() && same_path(selection, path);
}

// A regular file (links followed) of exactly this length.
bool downloaded(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const auto length = fs::file_size(path, ec);
    return !ec && length == size;
}

// "name.gguf" in any letter case of the extension; not ".gguf" itself.
bool has_gguf_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto ext = name.substr(dot + 1);
    if (ext.size() != 4) return false;
    constexpr std::string_view gguf = "gguf";
    for (std::size_t i = 0; i < 4; ++i)
        if ((ext[i] | 0x20) != gguf[i]) return false;
    return true;
}

// The catalog name of a file named exactly like a catalog file, else the file name.
std::string display_name(std::string_view file_name) {
    for (const auto& r : kCatalog)
        if (r.filename == file_name) return std::string(r.name);
    return std::string(file_name);
}

// The lower-cased sort key: ASCII directly, anything else through the full Unicode mapping.
std::string sort_key(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
    if (!ascii) return common::to_lower(name);
    std::string out(name);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The kept entries of the folder, in listing order (none when it cannot be listed).
std::vector<LocalModelInfo> scan_local_models(const fs::path& dir, const std::string& selection) {
    // The selection names an entry of this folder when all but its last component are the folder's.
    auto selected = path_components(selection);
    std::string_view selected_name;
    if (!selected.empty()) {
        selected_name = selected.back();
        selected.pop_back();
        if (selected != path_components(dir.native())) selected_name = {};
    }
    std::vector<LocalModelInfo> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    // Names are checked one by one; the folder's own part needs its replacement characters only once.
    const bool dir_is_text = common::is_valid_utf8(dir.native());
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (name.empty() || !common::is_valid_utf8(name) || !has_gguf_extension(name)) continue;
        std::error_code size_ec;
        const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        const std::string& path = it->path().native();
        LocalModelInfo m;
        m.name = display_name(name);
        m.path = dir_is_text ? path : common::utf8_lossy(path);
        m.size_bytes = size_ec ? 0 : size;
        m.active = !selected_name.empty() && name == selected_name;
        out.push_back(std::move(m));
    }
    return out;
}

// By the lower-cased name, byte by byte; equal keys keep their order.
void sort_by_name(std::vector<LocalModelInfo>& models) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(models.size());
    for (std::size_t i = 0; i < models.size(); ++i) keys.emplace_back(sort_key(models[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LocalModelInfo> sorted;
    sorted.reserve(models.size());
    for (auto& [key, i] : keys) sorted.push_back(std::move(models[i]));
    models = std::move(sorted);
}

// Removes what is at the path, when something is; the system's error text on failure.
common::Status remove_if_present(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    if (!fs::remove(path, ec) && ec) return common::err(ec.message());
    return {};
}

} // namespace

bool post_process_is_configured() { return false; }

// ---- transforms and documents -------------------------------------------------------------------

std::optional<std::string_view> ai_action_prompt(std::string_view action) {
    for (const auto& a : kAiActions)
        if (a.id == action) return a.prompt;
    return std::nullopt;
}

std::string custom_instruction_prompt(std::string_view instruction) {
    return fmt::format("{}\n\nInstruction: {}", kCustomPreamble, common::trim_ws(instruction));
}

common::Result<std::string> run_ai_transform_action(shell::App&, std::string_view, std::string_view) {
    return not_included();
}

common::Result<std::string> ai_transform(shell::App& app, std::string text, std::string action) {
    const auto prompt = ai_action_prompt(action);
    if (!prompt) return common::err(fmt::format("unknown AI action: {}", action));
    if (blank(text)) return common::err(std::string(kNoText));
    return run_ai_transform_action(app, *prompt, text);
}

common::Result<std::string> ai_transform_custom(shell::App& app, std::string text, std::string instruction) {
    if (blank(text)) return common::err(std::string(kNoText));
    if (blank(instruction)) return common::err(std::string(kNoInstruction));
    return run_ai_transform_action(app, custom_instruction_prompt(instruction), text);
}

common::Result<std::string> read_pdf_text(std::string) { return not_included(); }
common::Result<std::string> ocr_pdf(std::string) { return not_included(); }
common::Result<std::string> summarize_document(std::string, std::string) { return not_included(); }
common::Result<std::vector<CodeCheck>> check_icd10_codes(std::string) { return not_included(); }

bool ai_transform_available() {
    (void)get_settings();
    return false;
}

bool get_transform_reasoning() { return get_settings().transform_reasoning; }

common::Status set_transform_reasoning(bool enabled) {
    return save_settings([&](AppSettings& s) { s.transform_reasoning = enabled; });
}

// ---- chat ---------------------------------------------------------------------------------------

common::Status chat_stream(std::uint64_t, std::vector<ChatMessage>, std::uint32_t) {
    return common::err(std::string(kNoLocalModelSupport));
}

void ChatCancelRegistry::insert(std::uint64_t id) {
    std::lock_guard lock(mu_);
    ids_.insert(id);
}
bool ChatCancelRegistry::contains(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    return ids_.contains(id);
}
std::size_t ChatCancelRegistry::size() const {
    std::lock_guard lock(mu_);
    return ids_.size();
}

namespace {
std::atomic<ChatCancelRegistry*> g_chat_cancel_registry{nullptr};
}

ChatCancelRegistry& chat_cancel_registry() {
    static ChatCancelRegistry* const registry = [] {
        auto* r = new ChatCancelRegistry(); // lives until the process ends
        g_chat_cancel_registry.store(r);
        return r;
    }();
    return *registry;
}

const ChatCancelRegistry* existing_chat_cancel_registry() { return g_chat_cancel_registry.load(); }

common::Status chat_cancel(std::uint64_t id) {
    chat_cancel_registry().insert(id);
    return {};
}

bool chat_available() { return false; }

common::Result<BackendStatus> sidecar_ensure_started() { return not_included(); }

BackendStatus sidecar_status() { return BackendStatus{"none", 0, std::string(kAiNotIncluded), false}; }

// ---- local language models ----------------------------------------------------------------------

std::vector<LlmModelInfo> llm_catalog() {
    std::vector<LlmModelInfo> out;
    out.reserve(kCatalog.size());
    for (const auto& r : kCatalog) out.push_back(catalog_info(r));
    return out;
}

std::optional<LlmModelInfo> find_llm_catalog_entry(std::string_view id) {
    for (const auto& r : kCatalog)
        if (r.id == id) return catalog_info(r);
    return std::nullopt;
}

fs::path llm_models_dir(const shell::App& app) {
    const auto dirs = app.try_state<AppDirs>();
    if (dirs && dirs->data_dir) return *dirs->data_dir / "models" / "llm";
    return fs::path("models") / "llm";
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

void LlmDownloadRegistry::add(std::string id, std::shared_ptr<std::atomic<bool>> cancel) {
    std::lock_guard lock(mu_);
    downloads_[std::move(id)] = std::move(cancel);
}

bool LlmDownloadRegistry::cancel(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = downloads_.find(id);
    if (it == downloads_.end()) return false;
    it->second->store(true);
    return true;
}

LlmDownloadRegistry& llm_download_registry() {
    static LlmDownloadRegistry* const registry = new LlmDownloadRegistry(); // lives until the process ends
    return *registry;
}

std::vector<LlmModelInfo> list_llm_models(shell::App& app) {
    const auto dir = llm_models_dir(app);
    const auto selection = trimmed_selection(get_settings());
    auto rows = llm_catalog();
    for (auto& m : rows) {
        const auto path = dir / m.filename;
        m.downloaded = downloaded(path, m.size_bytes);
        m.active = is_active(selection, path.native());
    }
    return rows;
}

std::vector<LocalModelInfo> list_local_models(shell::App& app) {
    auto models = scan_local_models(llm_models_dir(app), trimmed_selection(get_settings()));
    sort_by_name(models);
    return models;
}

common::Status set_local_model(std::string) { return not_included(); }

std::string get_task_model(std::string role) {
    const auto s = get_settings();
    auto it = s.task_models.find(role);
    return it == s.task_models.end() ? std::string() : std::string(common::trim_ws(it->second));
}

common::Status set_task_model(std::string, std::string) { return not_included(); }
common::Status download_llm_model(std::string) { return not_included(); }

common::Status cancel_llm_download(std::string id) {
    (void)llm_download_registry().cancel(id);
    return {};
}

common::Status select_llm_model(std::string) { return not_included(); }

common::Status delete_llm_model(shell::App& app, std::string id) {
    const auto entry = find_llm_catalog_entry(id);
    if (!entry) return common::err(fmt::format("Unknown LLM model: {}", id));
    const auto dir = llm_models_dir(app);
    const auto model = dir / entry->filename;
    if (auto st = remove_if_present(model); !st) return common::err(fmt::format("Failed to delete model file: {}", st.error()));
    (void)remove_if_present(dir / (entry->filename + ".partial"));
    if (is_active(trimmed_selection(get_settings()), model.native())) {
        auto st = save_settings([&](AppSettings& s) {
            if (is_active(trimmed_selection(s), model.native())) s.local_llm_model_path.clear();
        });
        if (!st) return st;
    }
    app.emit("llm-models-updated", common::ojson(nullptr));
    return {};
}

} // namespace corvane::commands
