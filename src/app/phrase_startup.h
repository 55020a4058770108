#pragma once
// Phrase-pack import of received links, and what expansions need of the running application.
#include "phrases/phrase_index.h"
#include "text/segments.h"

#include <memory>
#include <string>

namespace corvane {

namespace shell {
class App;
}

// Takes one link of the program's scheme as a pack import, through the registered
// PhraseImportState (nothing without it). Runs as a task of its own for each link (the deep-link
// intake posts it).
void import_phrase_link(shell::App& app, const std::string& link);

// Tells the recording overlay (and only it) about the last phrase of an expansion, while the
// overlay is switched on.
void emit_phrase_inserted(shell::App& app, const std::vector<ExpansionSegment>& segments, const PhraseIndex& index);

} // namespace corvane
