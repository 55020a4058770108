#include "ipc/typed_events.h"

#include "common/fatal.h"
#include "shell/app.h"

#include <fmt/core.h>

namespace corvane::ipc {

void TypedEventRegistry::mount(std::type_index payload, std::optional<std::string> owner) {
    std::unique_lock lock(mu_);
    payloads_.insert_or_assign(payload, std::move(owner));
}

bool TypedEventRegistry::mounted(std::type_index payload) const {
    std::shared_lock lock(mu_);
    return payloads_.contains(payload);
}

std::string kebab_case(std::string_view type_name) {
    std::string out;
    for (std::size_t i = 0; i < type_name.size(); ++i) {
        const char c = type_name[i];
        if (c >= 'A' && c <= 'Z') {
            if (i > 0) out += '-';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

void require_mounted(shell::App& app, std::type_index payload, std::string_view name) {
    auto registry = app.try_state<TypedEventRegistry>();
    if (!registry || !registry->mounted(payload))
        common::fatal(fmt::format("the typed event `{}` is emitted before it was mounted", name));
}

void emit_to_windows(shell::App& app, std::string_view name, const common::ojson& payload) { app.emit(name, payload); }

} // namespace corvane::ipc
