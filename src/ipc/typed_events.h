#pragma once
// Typed events: events whose payload is a declared type and whose name is that type's name in
// kebab-case (StreamTextEvent -> "stream-text-event"). The list is declared once, above the
// subsystems that emit them (typed_event_table.h); set-up mounts it into the running application;
// emitters send with emit_typed, which writes the payload by its type.
#include "ipc/types.h"
#include "shell/events.h"

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace corvane::shell {
class App;
}

namespace corvane::ipc {

// Application state: the mounted payload types, each with its owner (none for every event here).
// Written once by set-up, read by every emitter.
class TypedEventRegistry {
public:
    void mount(std::type_index payload, std::optional<std::string> owner);
    bool mounted(std::type_index payload) const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::type_index, std::optional<std::string>> payloads_;
};

// "StreamTextEvent" -> "stream-text-event"
std::string kebab_case(std::string_view type_name);

template <class T>
std::string typed_event_name() {
    return kebab_case(IpcType<T>::name);
}

// Stops the program when the event was never mounted into this application.
void require_mounted(shell::App& app, std::type_index payload, std::string_view name);
void emit_to_windows(shell::App& app, std::string_view name, const common::ojson& payload);

// To every window of the running application; the event must be mounted.
template <class T>
void emit_typed(shell::App& app, const T& payload) {
    const auto name = typed_event_name<T>();
    require_mounted(app, typeid(T), name);
    emit_to_windows(app, name, ipc::encode(payload));
}

// Through an emitter a manager was given (the application's, or a test's recorder).
template <class T>
void emit_typed(shell::EventEmitter& to, const T& payload) {
    to.emit(typed_event_name<T>(), ipc::encode(payload));
}

} // namespace corvane::ipc
