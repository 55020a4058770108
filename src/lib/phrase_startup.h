#pragma once
// Start-up of phrase-pack import: the shared PhraseImportState and the handler of received links.
#include "lib/startup_hooks.h"

namespace corvane {

// Registers PhraseImportState (empty) while the application is built and takes links of the
// program's scheme as pack imports; other hooks set before are kept.
void add_phrase_hooks(StartupHooks& hooks);

} // namespace corvane
