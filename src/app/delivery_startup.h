#pragma once
// Start-up of text delivery in a windowed run: the program's X11 desktop, the keyboard simulator,
// the typed expander (started when its setting is on), and what delivery reads of the rest of the
// program (phrases, the phrase card, usage, the expansion sound).
namespace corvane {

namespace shell {
class App;
}

// Registers TextDelivery, KeyboardSimulatorState and TypedExpanderController. Without a desktop
// (no display) delivery is registered all the same and every delivery fails with its error.
void start_text_delivery(shell::App& app);

} // namespace corvane
