#include "commands/phrase_import.h"

#include "common/clock.h"
#include "phrases/phrases.h"
#include "windows/file_dialog.h"
#include "shell/app.h"

namespace corvane::commands {

common::Result<PendingPhraseImport> get_pending_phrase_import(ipc::State<PhraseImportState> state,
                                                              ipc::State<PhraseManager> phrases) {
    return corvane::get_pending_phrase_import(*state, *phrases);
}

common::Result<std::optional<PhraseImportPreview>> pick_phrase_import_file(shell::App& app, std::string title,
                                                                           std::string filter_name,
                                                                           ipc::State<PhraseImportState> state,
                                                                           ipc::State<PhraseManager> phrases) {
    auto dialog = app_file_dialog(app);
    return corvane::pick_phrase_import_file(*state, *phrases, *dialog, title, filter_name);
}

common::Result<ImportOutcome> apply_phrase_import(shell::App& app, std::uint32_t token, std::vector<ImportChoice> choices,
                                                  ipc::State<PhraseManager> phrases, ipc::State<PhraseImportState> state) {
    ApplyEnv env;
    env.clock = common::real_clock();
    env.emit = [self = app.shared_from_this()](std::string_view event, const common::ojson& payload) {
        self->emit(event, payload);
    };
    return corvane::apply_phrase_import(*state, *phrases, token, choices, env);
}

void cancel_phrase_import(std::uint32_t token, ipc::State<PhraseImportState> state) {
    corvane::cancel_phrase_import(*state, token);
}

} // namespace corvane::commands
