#include "app/startup_timing.h"

#include "common/log.h"
#include "common/process_age.h"

namespace corvane {

void log_startup_phase(std::string_view phase) {
    if (!common::log::enabled(common::log::Level::Debug, kLogTarget)) return;
    if (const auto age = common::process_age())
        common::log::debug(kLogTarget, "start-up: {} ({} ms after the launch)", phase, age->count());
    else
        common::log::debug(kLogTarget, "start-up: {}", phase);
}

} // namespace corvane
