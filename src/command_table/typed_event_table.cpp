#include "command_table/typed_event_table.h"

#include "common/fatal.h"
#include "managers/history/history_entry.h"
#include "managers/transcription/stream_events.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <set>

namespace corvane::ipc {
namespace {

template <class T>
TypedEventDeclaration declare() {
    return TypedEventDeclaration{typed_event_name<T>(), typeid(T), &IpcType<T>::describe};
}

} // namespace

const std::vector<TypedEventDeclaration>& typed_event_declarations() {
    static const std::vector<TypedEventDeclaration> declarations = {
        declare<StreamTextEvent>(),
        declare<StreamPhaseEvent>(),
        declare<HistoryUpdatePayload>(),
    };
    return declarations;
}

void register_typed_events(shell::App& app) {
    std::set<std::string_view> names;
    for (const auto& d : typed_event_declarations())
        if (!names.insert(d.name).second) common::fatal(fmt::format("the typed event `{}` is declared twice", d.name));
    app.manage(std::make_shared<TypedEventRegistry>());
    auto registry = app.state<TypedEventRegistry>();
    for (const auto& d : typed_event_declarations()) registry->mount(d.payload, std::nullopt);
}

} // namespace corvane::ipc
