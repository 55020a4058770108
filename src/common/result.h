#pragma once
// Failures are values: an operation returns its result or a message that names the step.
#include <expected>
#include <string>
#include <utility>

namespace common {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> err(std::string message) { return std::unexpected(std::move(message)); }

} // namespace common
