#include "shell/state.h"

#include "common/fatal.h"

#include <cxxabi.h>
#include <fmt/core.h>

#include <cstdlib>

namespace corvane::shell {

std::string type_display_name(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && name) ? name : type.name();
    std::free(name);
    return out;
}

bool StateRegistry::put(const std::type_info& type, std::shared_ptr<void> value) {
    std::lock_guard lock(mu_);
    return values_.try_emplace(std::type_index(type), std::move(value)).second;
}

std::shared_ptr<void> StateRegistry::find(const std::type_info& type) const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(type));
    return it == values_.end() ? nullptr : it->second;
}

void StateRegistry::missing(const std::type_info& type) {
    common::fatal(fmt::format("state for type '{}' is not managed", type_display_name(type)));
}

} // namespace corvane::shell
