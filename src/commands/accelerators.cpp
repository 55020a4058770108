#include "commands/accelerators.h"

#include "common/thread_pool.h"

#include <fmt/core.h>

#include <exception>

namespace corvane::commands {

common::Result<common::ojson> get_available_accelerators(const std::function<AvailableAccelerators()>& build) {
    AvailableAccelerators record;
    try {
        record = common::blocking_pool().spawn([build] { return build(); }).get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("get_available_accelerators panicked: {}", e.what()));
    } catch (...) {
        return common::err("get_available_accelerators panicked: unknown panic");
    }
    try {
        return to_json(record);
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

} // namespace corvane::commands
