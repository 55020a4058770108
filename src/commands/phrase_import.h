#pragma once
// Command bodies of the phrase-pack import dialog: the parked pack's preview with the one-shot link
// error, picking a pack file, applying the user's choices and discarding the parked pack. The
// parked pack is named by the token of its preview; a stale token changes nothing.
#include "common/result.h"
#include "phrases/phrase_import.h"
#include "ipc/command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace shell {
class App;
}
class PhraseManager;
} // namespace corvane

namespace corvane::commands {

common::Result<PendingPhraseImport> get_pending_phrase_import(ipc::State<PhraseImportState> state,
                                                              ipc::State<PhraseManager> phrases);
// The file dialog (title, a filter named `filter_name` with the accepted pack extensions), then
// the pack's preview; null when the user cancelled. A bad file answers "import:{code}|{detail}".
common::Result<std::optional<PhraseImportPreview>> pick_phrase_import_file(shell::App& app, std::string title,
                                                                           std::string filter_name,
                                                                           ipc::State<PhraseImportState> state,
                                                                           ipc::State<PhraseManager> phrases);
// Writes the choices into the library in one transaction; "phrases-changed" to every window.
common::Result<ImportOutcome> apply_phrase_import(shell::App& app, std::uint32_t token, std::vector<ImportChoice> choices,
                                                  ipc::State<PhraseManager> phrases, ipc::State<PhraseImportState> state);
void cancel_phrase_import(std::uint32_t token, ipc::State<PhraseImportState> state);

} // namespace corvane::commands
