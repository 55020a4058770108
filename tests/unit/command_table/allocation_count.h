#pragma once
// Counts the allocations (operator new) made on the calling thread while fn runs.
#include <functional>

namespace ipc_test {

int allocations_during(const std::function<void()>& fn);

} // namespace ipc_test
