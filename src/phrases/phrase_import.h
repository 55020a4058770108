#pragma once
// Import of phrase packs: the one slot where a pack waits for review (PhraseImportState), links of
// the program's scheme ("vemtra://import?v=1&pack=..." or "&url=https://phrases.vemtra.app/api/pack?...")
// checked strictly and fetched under tight rules, packs picked from a file, the preview shown to
// the user, and the apply step that writes the chosen phrases in one transaction.
#include "common/clock.h"
#include "common/json_out.h"
#include "common/result.h"
#include "common/url.h"
#include "phrases/phrase_checks.h"
#include "phrases/phrase_pack.h"
#include "phrases/phrases.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane {

namespace platform {
class FileDialog;
}

// The only host packs are fetched from.
inline constexpr std::string_view PACK_SITE_HOST = "phrases.vemtra.app";
inline constexpr std::size_t MAX_LINK_BYTES = 16384;
inline constexpr std::size_t MAX_PACK_URL_BYTES = 2048;

enum class ImportOrigin : std::uint8_t { Link = 0, File = 1 };

struct ParkedImport {
    PhrasePack pack;
    std::uint32_t token = 0;
    ImportOrigin origin = ImportOrigin::Link;
};

// Registered once at start-up. One lock over all members.
struct PhraseImportState {
    std::mutex mu;
    std::optional<ParkedImport> parked; // guarded by mu
    std::optional<std::string> link_error; // guarded by mu; reported once
    std::uint32_t last_token = 0;          // guarded by mu; never 0 after the first park

    // Parks the pack under the next token (0 skipped at the wrap), replacing any parked pack and
    // clearing a recorded link error.
    void park(PhrasePack pack, ImportOrigin origin);
    // A failed link: its error is reported once; a pack in review stays parked.
    void record_link_error(const PackImportError& error);
};

// ---- links ----------------------------------------------------------------------------------
struct PackFetchOptions {
    std::string user_agent;                           // the brand's name
    std::chrono::milliseconds timeout{10000};         // the whole fetch
    std::optional<std::filesystem::path> ca_file;     // test seam
    std::vector<std::string> connect_to;              // test seam
    std::shared_ptr<const common::Clock> clock;       // test seam
};

struct LinkImportEnv {
    std::string scheme; // the brand's deep-link scheme
    PackFetchOptions fetch;
};
// The brand's scheme and name, the real clock and trust store.
LinkImportEnv default_link_import_env();

PackResult<common::Url> check_pack_url(std::string_view text);
common::Status check_redirect(std::string_view target, std::span<const std::string> requested);
PackResult<std::string> decode_inline_pack(std::string_view value);
// The link checks, then the inline pack or the fetch, then validation.
PackResult<PhrasePack> read_pack_link(std::string_view link, const LinkImportEnv& env);
PackResult<std::string> fetch_pack(const common::Url& url, const PackFetchOptions& options);

// What a link import needs of the running application.
struct LinkImportHooks {
    std::function<void()> show_main_window;
    std::function<void(std::string_view event, const common::ojson& payload)> emit;
};
// One received link: the pack is parked, or its error recorded; then the main window comes
// forward and "phrase-import-pending" is emitted.
void handle_phrase_import_link(PhraseImportState& state, std::string_view link, const LinkImportEnv& env,
                               const LinkImportHooks& hooks);

// ---- preview --------------------------------------------------------------------------------
struct ImportConflict {
    std::int64_t existing_id = 0;
    std::string existing_preview;
    std::string keep_both_key;
};
struct ImportPreviewItem {
    std::uint32_t index = 0;
    std::string phrase_id, key;
    std::vector<std::string> aliases;
    std::string preview, license, contributor;
    std::optional<ImportConflict> conflict;
    // The phrase editor's trigger checks against the library as the import would leave it; an
    // error keeps the phrase out of the library whatever the choice.
    std::vector<PhraseIssue> issues;
};
struct PhraseImportPreview {
    std::uint32_t token = 0;
    ImportOrigin origin = ImportOrigin::Link;
    std::string pack_id, pack_version;
    std::vector<ImportPreviewItem> items;
    std::uint32_t library_count = 0;
};
struct PendingPhraseImport {
    std::optional<PhraseImportPreview> preview;
    std::optional<std::string> error;
};
common::ojson to_json(const PhraseImportPreview& preview);
common::ojson to_json(const PendingPhraseImport& pending);

using LibraryKeys = std::vector<std::pair<std::string, std::int64_t>>; // (key, id) by ascending id
common::Result<LibraryKeys> list_phrase_keys(SQLite::Database& db);
std::optional<std::int64_t> find_phrase_by_key(const LibraryKeys& keys, std::string_view key);
// key (cut to fit 64 characters) + 2, 3, ... : the first whose lower-case form is not taken.
std::string keep_both_key(std::string_view key, const std::unordered_set<std::string>& taken);
// The first 240 characters, and "…" when there were more.
std::string expansion_preview(std::string_view text);

common::Result<PhraseImportPreview> build_import_preview(PhraseManager& manager, const ParkedImport& parked);
// The parked pack is copied under the lock; its preview is built outside it.
common::Result<PendingPhraseImport> get_pending_phrase_import(PhraseImportState& state, PhraseManager& manager);
void cancel_phrase_import(PhraseImportState& state, std::uint32_t token);

// ---- file -----------------------------------------------------------------------------------
// The file-dialog extensions of the brand's accepted pack extensions (".vemtra.json" -> "json"),
// first occurrence kept.
std::vector<std::string> pack_file_extensions(const std::vector<std::string>& accepted);
// A pack file: at most 262144 bytes, UTF-8, one leading byte-order mark dropped, validated.
PackResult<PhrasePack> read_pack_file(const std::filesystem::path& path);
// The dialog, then the file; the preview of the parked pack, or none when the user cancelled.
common::Result<std::optional<PhraseImportPreview>> pick_phrase_import_file(PhraseImportState& state, PhraseManager& manager,
                                                                          platform::FileDialog& dialog,
                                                                          const std::string& title,
                                                                          const std::string& filter_name);

// ---- apply ----------------------------------------------------------------------------------
enum class ImportAction { Import, Skip, KeepBoth, Replace };
struct ImportChoice {
    std::uint32_t index = 0;
    ImportAction action = ImportAction::Import;
};
struct ImportOutcome {
    std::uint32_t added = 0, replaced = 0, skipped = 0;
    std::vector<std::pair<std::string, std::string>> renamed; // (pack key, key used)
    bool operator==(const ImportOutcome&) const = default;
};
common::ojson to_json(const ImportOutcome& outcome);

struct ApplyEnv {
    std::shared_ptr<const common::Clock> clock; // the time stamp of provenance rows
    std::function<void(std::string_view event, const common::ojson& payload)> emit;
};
// Takes the parked pack with this token ("import:stale" otherwise) and writes the user's choices
// in one write transaction. A phrase whose triggers fail the phrase editor's checks against the
// library as it stands at that point is not written (it counts as skipped). When the database fails, the pack goes back under its token unless a
// newer pack was parked meanwhile.
common::Result<ImportOutcome> apply_phrase_import(PhraseImportState& state, PhraseManager& manager, std::uint32_t token,
                                                  const std::vector<ImportChoice>& choices, const ApplyEnv& env);

} // namespace corvane

VEMTRA_IPC_ENUM(corvane::ImportOrigin, "link", "file")
VEMTRA_IPC_RECORD(corvane::ImportConflict, existing_id, existing_preview, keep_both_key)
VEMTRA_IPC_RECORD(corvane::ImportPreviewItem, index, phrase_id, key, aliases, preview, license, contributor, conflict,
                  issues)
VEMTRA_IPC_RECORD(corvane::PhraseImportPreview, token, origin, pack_id, pack_version, items, library_count)
VEMTRA_IPC_RECORD(corvane::PendingPhraseImport, preview, error)
VEMTRA_IPC_ENUM(corvane::ImportAction, "import", "skip", "keep_both", "replace")
VEMTRA_IPC_RECORD(corvane::ImportChoice, index, action)
VEMTRA_IPC_RECORD(corvane::ImportOutcome, added, replaced, skipped, renamed)
