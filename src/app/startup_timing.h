#pragma once
// The start-up's phases in the debug log, each with its time after the launch, so that where a
// slow start spends its time can be read from a user's log.
#include <string_view>

namespace corvane {

void log_startup_phase(std::string_view phase);

} // namespace corvane
