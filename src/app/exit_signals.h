#pragma once
// A request to end the program by a signal (SIGTERM from the session or a service manager, SIGINT,
// SIGHUP) ends it as its Quit does: the event loop ends and the exit steps run (the output muted for
// a dictation is restored, the model is unloaded) before the process exits. A second such signal,
// while that exit has not finished, ends the process at once.
namespace corvane {

namespace shell {
class App;
}

// Installs the handlers and starts the thread ("corvane-signals") that turns a signal into
// app.exit(0). Called once, before the event loop runs.
void end_on_exit_signals(shell::App& app);

} // namespace corvane
