#pragma once
// The clock of the running application: the one registered as shared state (tests register a
// fake one), else the real clock. Timers of the overlay and the dictation actions sleep on it.
#include "common/clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

namespace shell {
class App;
}

std::shared_ptr<common::Clock> app_clock(shell::App& app);

// Starts a detached, short-lived thread that sleeps `delay` on the application's clock and then
// runs fn with the application, unless the application is gone by then.
void run_after(shell::App& app, std::chrono::milliseconds delay, std::function<void(shell::App&)> fn);

} // namespace corvane
