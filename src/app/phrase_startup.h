#pragma once
// Start-up of phrase-pack import: the shared PhraseImportState and the handler of received links.
#include "phrases/phrase_index.h"
#include "text/segments.h"
#include "startup/startup_hooks.h"

#include <memory>

namespace corvane {

// Registers PhraseImportState (empty) while the application is built and takes links of the
// program's scheme as pack imports; other hooks set before are kept.
void add_phrase_hooks(StartupHooks& hooks);


// Tells the recording overlay (and only it) about the last phrase of an expansion, while the
// overlay is switched on.
void emit_phrase_inserted(shell::App& app, const std::vector<ExpansionSegment>& segments, const PhraseIndex& index);

// The index expansions use: the registered PhraseManager's current one, or, without a manager, one
// built on the spot from the starter phrases and the settings' field commands.
std::shared_ptr<const PhraseIndex> current_phrase_index(shell::App& app);

} // namespace corvane
